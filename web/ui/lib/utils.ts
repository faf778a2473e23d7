import { clsx, type ClassValue } from 'clsx'
import { mergeClasses } from './classMerge'

export type { ClassValue }

/** The kit's one class function: flattens class values, then the later of two conflicting utilities wins. */
export function cn(...inputs: ClassValue[]): string {
  return mergeClasses(clsx(inputs))
}
