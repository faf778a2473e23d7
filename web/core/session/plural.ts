/** Russian plural: one / few / many by the number's last digits. */
export function pluralRu(x: number, one: string, few: string, many: string): string {
  const n = Math.abs(Math.trunc(x)) % 100
  const d = n % 10
  if (n >= 11 && n <= 19) return many
  if (d >= 2 && d <= 4) return few
  if (d === 1) return one
  return many
}
