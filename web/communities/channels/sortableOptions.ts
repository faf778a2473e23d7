// How the channel list's sortable lists drag: 150 ms animation, the lists' own drag rather than the
// browser's, the dragged copy hung on the document body, and a start only after 40 px of travel.
export const SORTABLE_OPTIONS = {
  animation: 150,
  forceFallback: true,
  fallbackOnBody: true,
  fallbackTolerance: 40,
} as const
