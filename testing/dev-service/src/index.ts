import { App, DEFAULT_CONFIG, type Config } from './app.ts'
import { createHttpServer } from './http/server.ts'
import { Router } from './http/router.ts'
import { Hub } from './realtime/hub.ts'
import { registerAuthRoutes } from './routes/auth.ts'
import { Conversations, registerChatRoutes } from './routes/chat.ts'
import { registerCommunityRoutes } from './routes/community.ts'
import { registerControlRoutes } from './routes/control.ts'
import { registerGuestRoutes } from './routes/guests.ts'
import { registerMediaRoutes } from './routes/media.ts'
import { MessageOps, registerMessageRoutes } from './routes/messages.ts'
import { registerPeopleRoutes } from './routes/people.ts'
import { registerStickerRoutes } from './routes/stickers.ts'
import { registerUpdateRoutes } from './routes/update.ts'
import { registerUserRoutes } from './routes/users.ts'

export type { Config } from './app.ts'
export { SEED_USERS } from './state/seed.ts'

export interface DevService {
  /** "http://127.0.0.1:PORT" */
  url: string
  port: number
  /** The same service's WebSocket base, "ws://127.0.0.1:PORT". */
  wsUrl: string
  /** Back to the seeded state (as POST /__control/reset). */
  reset(): Promise<void>
  close(): Promise<void>
  /** The running application, for tests in the same process. */
  app: App
}

export type DevServiceOptions = Partial<Config>

/** Starts the service on 127.0.0.1; port 0 takes a free one. */
export async function startDevService(options: DevServiceOptions = {}): Promise<DevService> {
  const config: Config = { ...DEFAULT_CONFIG, port: 0, ...options }
  const app = new App(config)
  await app.init()
  const router = new Router()
  const convs = new Conversations(app)
  const ops = new MessageOps(app, convs)
  registerAuthRoutes(router, app)
  registerUserRoutes(router, app)
  registerChatRoutes(router, app, convs)
  registerMessageRoutes(router, app, convs, ops)
  registerPeopleRoutes(router, app, convs)
  registerStickerRoutes(router, app)
  registerMediaRoutes(router, app)
  registerCommunityRoutes(router, app)
  registerGuestRoutes(router, app, convs)
  registerUpdateRoutes(router, app)
  registerControlRoutes(router, app, convs, ops)

  const http = createHttpServer(app, router)
  app.hub = new Hub(app)
  app.hub.attach(http.server)

  await new Promise<void>((resolve, reject) => {
    http.server.once('error', reject)
    http.server.listen(config.port, '127.0.0.1', () => resolve())
  })
  const address = http.server.address()
  const port = typeof address === 'object' && address ? address.port : config.port
  app.baseUrl = `http://127.0.0.1:${port}`

  return {
    url: app.baseUrl,
    port,
    wsUrl: `ws://127.0.0.1:${port}`,
    app,
    reset: () => app.reset(),
    close: () =>
      new Promise<void>((resolve) => {
        app.hub.close()
        http.server.close(() => resolve())
        http.destroyAll()
      }),
  }
}
