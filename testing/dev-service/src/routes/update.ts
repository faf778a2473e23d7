import type { App } from '../app.ts'
import { badRequest } from '../http/errors.ts'
import type { Router } from '../http/router.ts'
import { str } from '../http/validate.ts'

/** Where the desktop updater asks (its endpoint is the distribution host plus this path). */
export const UPDATE_MANIFEST_PATH = '/api/v1/pc/update.json'

/** Package keys of the desktop builds, as the updater names its own platform. */
const PLATFORMS = ['windows-x86_64', 'linux-x86_64', 'linux-aarch64']
const SEMVER = /^\d+\.\d+\.\d+(?:-[0-9A-Za-z.-]+)?(?:\+[0-9A-Za-z.-]+)?$/

export function registerUpdateRoutes(r: Router, app: App): void {
  // Without an offer the manifest names version 0.0.0, which no build is older than: the
  // updater reads it as "up to date" (an empty answer would be an invalid manifest to it).
  r.get(UPDATE_MANIFEST_PATH, () =>
    app.runtime.update ?? { version: '0.0.0', notes: '', pub_date: app.clock.iso(), platforms: {} },
  )

  r.post('/__control/update', async (ctx) => {
    const body = await ctx.json()
    const version = str(body, 'version')
    if (!SEMVER.test(version)) throw badRequest('«version»: семантическая версия, например 0.11.0')
    const url = str(body, 'url')
    if (!/^https?:\/\//.test(url)) throw badRequest('«url»: адрес http:// или https://')
    const signature = str(body, 'signature')
    const platform = body.platform === undefined ? null : str(body, 'platform')
    const entry = { url, signature }
    app.runtime.update = {
      version,
      notes: typeof body.notes === 'string' ? body.notes : '',
      pub_date: typeof body.pub_date === 'string' ? body.pub_date : app.clock.iso(),
      platforms: Object.fromEntries((platform ? [platform] : PLATFORMS).map((p) => [p, entry])),
    }
    return { update: app.runtime.update }
  })

  r.delete('/__control/update', () => {
    app.runtime.update = null
    return { update: null }
  })
}
