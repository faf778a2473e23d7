// Addresses in messages come from other users and the service: only web addresses, and object URLs
// this page made, may become an image source or a link; anything else (javascript:, data:, file:,
// another origin's blob:) is dropped.

function isWebAddress(url: string): boolean {
  return /^https?:\/\//i.test(url)
}

/** The address when it is an http(s) address, else null. */
export function safeLinkUrl(url: string | null | undefined): string | null {
  const text = url?.trim() ?? ''
  return isWebAddress(text) ? text : null
}

/** The address when a picture or a video may load from it: http(s) or an object URL of this page. */
export function safeMediaUrl(url: string | null | undefined): string | null {
  const text = url?.trim() ?? ''
  if (isWebAddress(text)) return text
  if (text.startsWith(`blob:${window.location.origin}/`)) return text
  return null
}
