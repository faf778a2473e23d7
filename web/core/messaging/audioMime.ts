// Voice messages are played by the web view, so only MIME types it reads are sent.
const KEPT = new Set(['audio/webm', 'audio/ogg', 'audio/mp4', 'audio/mpeg', 'audio/aac', 'audio/wav'])

const ALIASES: Record<string, string> = {
  'audio/wave': 'audio/wav',
  'audio/x-wav': 'audio/wav',
  'audio/x-matroska': 'audio/webm',
  'audio/mp3': 'audio/mpeg',
  'audio/x-m4a': 'audio/mp4',
  'audio/opus': 'audio/ogg',
}

export function normalizeAudioMime(mime: string): string {
  const base = String(mime ?? '')
    .split(';')[0]
    .trim()
    .toLowerCase()
  if (KEPT.has(base)) return base
  return ALIASES[base] ?? 'audio/webm'
}
