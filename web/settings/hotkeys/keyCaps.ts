// An accelerator text as the key caps a person reads: "CommandOrControl+Numpad5" → "Ctrl", "Num 5".

const NAMED: Record<string, string> = {
  CommandOrControl: 'Ctrl',
  NumpadAdd: 'Num +',
  NumpadSubtract: 'Num −',
  NumpadMultiply: 'Num *',
  NumpadDivide: 'Num /',
  NumpadDecimal: 'Num .',
  NumpadEnter: 'Num Enter',
  NumpadEqual: 'Num =',
  NumpadComma: 'Num ,',
}

function capOf(part: string): string {
  if (part in NAMED) return NAMED[part]
  const digit = /^Numpad(\d)$/.exec(part)
  return digit ? `Num ${digit[1]}` : part
}

export function acceleratorKeyCaps(accelerator: string): string[] {
  return accelerator ? accelerator.split('+').map(capOf) : []
}
