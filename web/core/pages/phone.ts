// Phone input of the call-check sign-in: Russian/Kazakh numbers (+7) and Belarusian ones (+375).

function digitsOf(text: string): string {
  return text.replace(/\D/g, '')
}

/** The national part of a +7 number: a leading 8 counts as 7, the 7 is the country code. */
function nationalRu(digits: string): string {
  const d = digits.startsWith('8') ? `7${digits.slice(1)}` : digits
  return (d.startsWith('7') ? d.slice(1) : d).slice(0, 10)
}

function pieces(prefix: string, rest: string, cuts: number[]): string {
  let out = prefix
  const seps = [' (', ') ', '-', '-']
  let from = 0
  cuts.forEach((to, i) => {
    if (rest.length > from) out += seps[i] + rest.slice(from, to)
    from = to
  })
  return out
}

export function formatPhoneMask(text: string): string {
  const digits = digitsOf(text)
  if (!digits) return ''
  if (digits.startsWith('375')) return pieces('+375', digits.slice(3, 12), [2, 5, 7, 9])
  return pieces('+7', nationalRu(digits), [3, 6, 8, 10])
}

/** The number sent to the service: "+" and the digits, the country code never doubled. */
export function normalizeLoginPhone(text: string): string {
  const digits = digitsOf(text)
  if (digits.startsWith('375')) return `+${digits.slice(0, 12)}`
  return `+7${nationalRu(digits)}`
}

/** Only a complete number can be checked: +7 with ten national digits or +375 with nine. */
export function isPhoneComplete(text: string): boolean {
  const digits = digitsOf(text)
  if (digits.startsWith('375')) return digits.length >= 12
  return nationalRu(digits).length === 10
}

export function formatCountdown(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds))
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`
}
