/** Below this window width (CSS pixels, strictly) the sidebar shows icons only. */
export const SIDEBAR_COLLAPSE_WIDTH = 860

/** The route's conversation id, or null unless it is a finite number above 0. */
export function routedConversationId(param: unknown): number | null {
  const raw = Array.isArray(param) ? param[0] : param
  if (raw === undefined || raw === null || raw === '') return null
  const id = Number(raw)
  return Number.isFinite(id) && id > 0 ? id : null
}
