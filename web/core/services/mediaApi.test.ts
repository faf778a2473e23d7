import { beforeEach, describe, expect, it, vi } from 'vitest'

// A fresh module per test: the signed-address cache lives as long as the page.
async function load() {
  vi.resetModules()
  return import('./mediaApi')
}

let signed: Array<{ media_id: string; thumbnail: boolean }>
function serve(expiresAt: (n: number) => unknown) {
  signed = []
  vi.stubGlobal('fetch', async (_url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body))
    signed.push({ media_id: body.media_id, thumbnail: body.thumbnail })
    return new Response(
      JSON.stringify({ access_url: `https://m/${body.media_id}`, expires_at: expiresAt(signed.length) }),
    )
  })
}

beforeEach(() => vi.unstubAllGlobals())

describe('getSignedMediaUrl', () => {
  it.each([
    ['seconds (ten digits)', 2_000_000_000, 2_000_000_000_000],
    ['milliseconds (thirteen digits)', 2_000_000_000_123, 2_000_000_000_123],
    ['missing', undefined, 0],
  ])('expires_at in %s', async (_name, value, expected) => {
    serve(() => value)
    const { getSignedMediaUrl } = await load()
    expect((await getSignedMediaUrl('m1')).expiresAt).toBe(expected)
  })

  it('caches thumbnail and full image apart and re-signs within a minute of the expiry', async () => {
    const now = Date.now()
    serve((n) => (n === 3 ? (now + 30_000) / 1000 : (now + 3_600_000) / 1000))
    const { getSignedMediaUrl } = await load()
    await getSignedMediaUrl('m1')
    await getSignedMediaUrl('m1', true)
    await getSignedMediaUrl('m1')
    expect(signed).toEqual([
      { media_id: 'm1', thumbnail: false },
      { media_id: 'm1', thumbnail: true },
    ])
    await getSignedMediaUrl('m2') // expires in 30 s
    await getSignedMediaUrl('m2')
    expect(signed.filter((s) => s.media_id === 'm2')).toHaveLength(2)
  })

  it('the 501st entry empties the cache but is still returned', async () => {
    serve(() => (Date.now() + 3_600_000) / 1000)
    const { getSignedMediaUrl } = await load()
    for (let i = 0; i < 500; i++) await getSignedMediaUrl(`m${i}`)
    expect((await getSignedMediaUrl('m500')).accessUrl).toBe('https://m/m500')
    await getSignedMediaUrl('m0')
    expect(signed).toHaveLength(502)
  })

  it('an answer without access_url is "invalid_sign_response"', async () => {
    vi.stubGlobal('fetch', async () => new Response('{}'))
    const { getSignedMediaUrl } = await load()
    await expect(getSignedMediaUrl('m')).rejects.toMatchObject({ status: 500, code: 'invalid_sign_response' })
  })
})

describe('uploadMedia progress', () => {
  it('reports whole percentages of known totals only', async () => {
    class ScriptedXhr {
      upload: { onprogress: ((e: Partial<ProgressEvent>) => void) | null } = { onprogress: null }
      status = 0
      responseText = ''
      onload: (() => void) | null = null
      onerror = null
      onabort = null
      ontimeout = null
      open() {}
      setRequestHeader() {}
      abort() {}
      send() {
        const p = this.upload.onprogress!
        p({ lengthComputable: false, loaded: 5, total: 0 })
        p({ lengthComputable: true, loaded: 1, total: 3 })
        p({ lengthComputable: true, loaded: 2, total: 3 })
        p({ lengthComputable: true, loaded: 3, total: 3 })
        this.status = 200
        this.responseText = '{"media_id":"m9"}'
        this.onload!()
      }
    }
    vi.stubGlobal('XMLHttpRequest', ScriptedXhr)
    const { uploadMedia } = await load()
    const seen: number[] = []
    expect((await uploadMedia(new Blob(['x']), (p) => seen.push(p))).media_id).toBe('m9')
    expect(seen).toEqual([33, 67, 100])
  })
})
