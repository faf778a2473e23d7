import type { APIRequestContext } from '@playwright/test'

export const SERVICE = `http://127.0.0.1:${process.env.KAVRO_E2E_SERVICE_PORT ?? 18790}`

export async function control(
  request: APIRequestContext,
  path: string,
  body: unknown = {},
): Promise<unknown> {
  const res = await request.post(`${SERVICE}/__control/${path}`, { data: body })
  if (!res.ok()) throw new Error(`control ${path} answered ${res.status()}: ${await res.text()}`)
  return res.json().catch(() => null)
}
