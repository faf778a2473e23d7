// How the channel list's sortable lists drag: 150 ms animation, the lists' own drag rather than the
// browser's, the dragged copy hung on the document body, and a start only after 40 px of travel.
export const SORTABLE_OPTIONS = {
  animation: 150,
  forceFallback: true,
  fallbackOnBody: true,
  fallbackTolerance: 40,
} as const

// The dragged copy must let the pointer through to the lists under it, also where a menu trigger
// inside it asks for pointer events of its own: every hit test would find the copy otherwise, and
// no list would ever see the pointer over one of its items. The class goes on every sortable item.
export const DRAG_COPY_PASSTHROUGH = '[&.sortable-fallback_*]:pointer-events-none!'
