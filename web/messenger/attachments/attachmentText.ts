// Names, labels and sizes the attachment boxes and the video caption show.

/**
 * The name cut before its extension (".pdf"); a name without one, or only one, is all stem. A
 * name too long for its box loses the end of its stem to one ellipsis (FileName), never the
 * extension, and shows in full as its tooltip.
 */
export function splitFileName(name: string): { stem: string; extension: string } {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? { stem: name.slice(0, dot), extension: name.slice(dot) } : { stem: name, extension: '' }
}

/** The upper-cased extension, the whole upper-cased name without a dot, "FILE" when empty. */
export function extensionLabel(name: string | null | undefined): string {
  const full = name ?? ''
  const dot = full.lastIndexOf('.')
  const label = (dot >= 0 ? full.slice(dot + 1) : full).toUpperCase()
  return label || 'FILE'
}

/** Size of a file row: B below 1 KB, then KB and MB with one decimal always kept. */
export function humanReadableSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`
}

/** Size of a video caption: the largest fitting unit, one decimal without a trailing ".0"; empty for 0. */
export function videoSizeText(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return ''
  const units = ['Б', 'КБ', 'МБ', 'ГБ']
  let value = bytes
  let unit = 0
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024
    unit++
  }
  return `${String(Math.round(value * 10) / 10)} ${units[unit]}`
}

/** m:ss, whole minutes and floored seconds. */
export function durationText(seconds: number): string {
  const whole = Math.floor(seconds)
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`
}

/** The extension when the name has a dot, else the MIME subtype, upper-cased. */
export function videoFormatLabel(
  fileName: string | null | undefined,
  mimeType: string | null | undefined,
): string {
  const name = fileName ?? ''
  const dot = name.lastIndexOf('.')
  if (dot >= 0) return name.slice(dot + 1).toUpperCase()
  const mime = mimeType ?? ''
  const slash = mime.indexOf('/')
  return (slash >= 0 ? mime.slice(slash + 1) : '').toUpperCase()
}
