// Which words a person may read as they are. Our own texts and the service's are Russian; a
// library's or an engine's message is English and belongs in the log, with a Russian text shown.

export function isRussianText(text: string): boolean {
  return /[а-яё]/i.test(text)
}

/** The message itself when it is Russian, else the fallback. */
export function russianOr(message: string, fallback: string): string {
  const text = message.trim()
  return isRussianText(text) ? text : fallback
}
