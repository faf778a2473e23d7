// A sortable list of the channel list (see lazySortables.ts): its element holds the items of
// `modelValue` in order; a drag reports the new order as "update:modelValue". The slot's items are
// the element's own children, not wrapped in a slot fragment: a dragged item that the drag's end
// puts back (at the end of the element, past the fragment's bounds) must still leave with its item.
import { computed, defineComponent, h, ref, type PropType } from 'vue'
import type { DraggableEvent, UseDraggableOptions } from 'vue-draggable-plus'
import { useLazySortable } from './lazySortables'

export default defineComponent({
  name: 'SortableList',
  props: {
    modelValue: { type: Array as PropType<unknown[]>, required: true },
    options: { type: Object as PropType<UseDraggableOptions<unknown>>, required: true },
  },
  emits: {
    'update:modelValue': (_list: unknown[]) => true,
    start: (_event: DraggableEvent) => true,
    end: (_event: DraggableEvent) => true,
  },
  setup(props, { emit, slots }) {
    const el = ref<HTMLElement | null>(null)
    const list = computed({
      get: () => props.modelValue,
      set: (next) => emit('update:modelValue', next),
    })
    useLazySortable(el, list, {
      ...props.options,
      onStart: (e) => emit('start', e),
      onEnd: (e) => emit('end', e),
    })
    return () => h('div', { ref: el }, slots.default?.())
  },
})
