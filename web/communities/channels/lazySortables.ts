// The channel list's sortable lists start at a person's first press in the list: creating them costs
// a first render more than the rows it shows, and nothing drags before a press. The press reaches
// the lists after the list area has seen it (its capture), so the list pressed in takes that very
// press; lists rendered after the first press start as they mount. The list area also gives all
// its lists the options they share.
import { inject, onBeforeUnmount, onMounted, provide, type InjectionKey, type Ref } from 'vue'
import { useDraggable, type UseDraggableOptions } from 'vue-draggable-plus'

export interface LazySortables {
  /** The list area was pressed: every list starts, now and as it mounts. */
  wake(): void
}

/** What every list of the area is given. */
type SharedOptions = Pick<UseDraggableOptions<unknown>, 'scrollFn'>

interface Registry extends LazySortables {
  add(start: () => void): () => void
  shared: SharedOptions
}
const NOTHING = () => undefined

const KEY: InjectionKey<Registry> = Symbol('lazy sortables')

/** For the element that holds the lists: its capture of "pointerdown" calls `wake`. */
export function provideLazySortables(shared: SharedOptions = {}): LazySortables {
  const waiting = new Set<() => void>()
  let awake = false
  const registry: Registry = {
    shared,
    add(start) {
      if (awake) start()
      else waiting.add(start)
      return () => void waiting.delete(start)
    },
    wake() {
      if (awake) return
      awake = true
      for (const start of waiting) start()
      waiting.clear()
    },
  }
  provide(KEY, registry)
  return registry
}

/** A sortable list on `el` over `list`; without a provider above it, it starts at once. */
export function useLazySortable<T>(
  el: Ref<HTMLElement | null>,
  list: Ref<T[]>,
  options: UseDraggableOptions<T>,
): void {
  const registry = inject(KEY, null)
  const sortable = useDraggable(el, list, { ...registry?.shared, ...options, immediate: !registry })
  let remove: () => void = NOTHING
  onMounted(() => {
    if (registry) remove = registry.add(() => sortable.start())
  })
  onBeforeUnmount(() => remove())
}
