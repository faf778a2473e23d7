import { badRequest } from './errors.ts'

type Body = Record<string, unknown>

interface StrOpts {
  /** Trim before checking and returning (default true). */
  trim?: boolean
  min?: number
  max?: number
}

/** A required text field. */
export function str(body: Body, key: string, opts: StrOpts = {}): string {
  const v = body[key]
  if (typeof v !== 'string') throw badRequest(`Поле «${key}» обязательно`)
  return checkLength(key, opts.trim === false ? v : v.trim(), opts)
}

/** An optional text field: absent or null gives null. */
export function optStr(body: Body, key: string, opts: StrOpts = {}): string | null | undefined {
  if (!(key in body)) return undefined
  const v = body[key]
  if (v === null) return null
  if (typeof v !== 'string') throw badRequest(`Поле «${key}» должно быть строкой`)
  return checkLength(key, opts.trim === false ? v : v.trim(), opts)
}

function checkLength(key: string, v: string, opts: StrOpts): string {
  const len = [...v].length
  if (opts.min !== undefined && len < opts.min) throw badRequest(`Поле «${key}»: не меньше ${opts.min} символов`)
  if (opts.max !== undefined && len > opts.max) throw badRequest(`Поле «${key}»: не больше ${opts.max} символов`)
  return v
}

/** An integer given as a number or a decimal text (ids arrive both ways). */
export function toInt(v: unknown): number | null {
  const n = typeof v === 'string' && v.trim() !== '' ? Number(v) : typeof v === 'number' ? v : NaN
  return Number.isInteger(n) ? n : null
}

export function int(body: Body, key: string, opts: { min?: number; max?: number; fallback?: number } = {}): number {
  const raw = body[key]
  if ((raw === undefined || raw === null) && opts.fallback !== undefined) return opts.fallback
  const n = toInt(raw)
  if (n === null) throw badRequest(`Поле «${key}» должно быть целым числом`)
  if (opts.min !== undefined && n < opts.min) throw badRequest(`Поле «${key}»: не меньше ${opts.min}`)
  if (opts.max !== undefined && n > opts.max) throw badRequest(`Поле «${key}»: не больше ${opts.max}`)
  return n
}

export function bool(body: Body, key: string, fallback: boolean): boolean {
  const v = body[key]
  if (v === undefined || v === null) return fallback
  if (typeof v !== 'boolean') throw badRequest(`Поле «${key}» должно быть true или false`)
  return v
}

/** A list of text ids (numbers are accepted and turned into text). */
export function idList(body: Body, key: string): string[] {
  const v = body[key]
  if (!Array.isArray(v)) throw badRequest(`Поле «${key}» должно быть списком`)
  return v.map((x) => {
    if (typeof x === 'string' && x.trim()) return x.trim()
    if (typeof x === 'number' && Number.isFinite(x)) return String(x)
    throw badRequest(`Поле «${key}» содержит недопустимый идентификатор`)
  })
}

/** A positive integer path or query parameter. */
export function positiveId(v: string | null | undefined, name = 'id'): number {
  const n = toInt(v ?? '')
  if (n === null || n <= 0) throw badRequest(`Недопустимый идентификатор «${name}»`)
  return n
}

export function queryInt(q: URLSearchParams, key: string, fallback: number, min: number, max: number): number {
  const raw = q.get(key)
  if (raw === null || raw === '') return fallback
  const n = toInt(raw)
  if (n === null) throw badRequest(`Параметр «${key}» должен быть целым числом`)
  return Math.min(max, Math.max(min, n))
}
