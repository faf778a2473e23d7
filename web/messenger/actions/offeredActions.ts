// Which message actions a thread offers. A chat offers them all; a page that does not (a community
// channel: no replies, no deletions, no edits where one may not write) provides its own set to the
// bubbles below it, reactive where it changes.
import { inject, provide, type InjectionKey } from 'vue'

export interface OfferedMessageActions {
  reply: boolean
  delete: boolean
  /** Absent: offered. */
  edit?: boolean
}

const KEY: InjectionKey<OfferedMessageActions> = Symbol('offered message actions')
const ALL: OfferedMessageActions = { reply: true, delete: true }

export function provideOfferedMessageActions(actions: OfferedMessageActions): void {
  provide(KEY, actions)
}

export function useOfferedMessageActions(): OfferedMessageActions {
  return inject(KEY, ALL)
}
