// The addresses of a guest invite. The code is the service's, but it travels inside a path: it is
// encoded, so a code with "/", "?" or "#" still names itself and nothing else.
import { publicWebOrigin } from '@/core/config'

/** The invite page's path in this application. */
export const guestInvitePath = (code: string) => `/invite/${encodeURIComponent(code)}`

/** The link handed to a guest: the public web origin and the invite page's path. */
export const buildGuestInviteLink = (code: string) => `${publicWebOrigin()}${guestInvitePath(code)}`
