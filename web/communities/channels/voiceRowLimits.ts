// How many members a voice channel lists under its row in the channel sidebar: a page of them, and
// a line "и ещё N" of a member's height that shows a page more. The sidebar's window lays its rows
// out by their heights, so it reads the same limits as the lists it draws (a list that grew by
// itself would move every row below it out of its place).
import { inject, provide, reactive, type InjectionKey } from 'vue'
import { LIST_PAGE_ROWS } from '@/messenger/sidebar/useGrowingList'

export const VOICE_ROWS_PAGE = LIST_PAGE_ROWS

export interface VoiceRowLimits {
  /** The members drawn under that channel's row, of `total`. */
  shown(channelId: string, total: number): number
  /** The rows that channel's list takes: its drawn members, and the "more" line when any are left. */
  rows(channelId: string, total: number): number
  /** A page more of that channel's members. */
  more(channelId: string): void
}

const KEY: InjectionKey<VoiceRowLimits> = Symbol('voiceRowLimits')

function makeLimits(): VoiceRowLimits {
  const limits = reactive(new Map<string, number>())
  const shown = (id: string, total: number) => Math.min(total, limits.get(id) ?? VOICE_ROWS_PAGE)
  return {
    shown,
    rows: (id, total) => shown(id, total) + (total > shown(id, total) ? 1 : 0),
    more: (id) => limits.set(id, (limits.get(id) ?? VOICE_ROWS_PAGE) + VOICE_ROWS_PAGE),
  }
}

/** The sidebar's limits, for its window and for every voice channel's list inside it. */
export function provideVoiceRowLimits(): VoiceRowLimits {
  const limits = makeLimits()
  provide(KEY, limits)
  return limits
}

/** The limits of the sidebar around; a list drawn on its own keeps limits of its own. */
export function useVoiceRowLimits(): VoiceRowLimits {
  return inject(KEY, null) ?? makeLimits()
}
