import type {
  CallCheck,
  CallRecord,
  Category,
  Channel,
  Community,
  Conversation,
  DesktopLogin,
  FriendRequest,
  Guest,
  GuestInvite,
  Media,
  Member,
  Message,
  Override,
  PrivacyField,
  Role,
  StickerPack,
  User,
} from './model.ts'
import { Perm } from './model.ts'

export type Relationship = 'none' | 'mutual' | 'added' | 'incoming_added' | 'request_incoming' | 'request_outgoing'

const edgeKey = (from: string, to: string) => `${from}\u0000${to}`

/** Everything the service knows. A reset replaces the whole object with a freshly seeded one. */
export class State {
  users = new Map<string, User>()
  guests = new Map<string, Guest>()

  callChecks = new Map<string, CallCheck>()
  /** Phone → times of its recent call-check starts (rate limit). */
  callCheckStarts = new Map<string, number[]>()
  desktopLogins = new Map<string, DesktopLogin>()
  wsTickets = new Map<string, { user_id: string; expires_at: number }>()
  passkeys = new Map<string, { id: string; name: string; device_type: string }[]>()

  /** "from\0to": from added to (one side of a contact edge). */
  contactEdges = new Set<string>()
  /** "owner\0other": owner hides other's one-sided addition. */
  ignoredEdges = new Set<string>()
  friendRequests = new Map<number, FriendRequest>()
  /** owner → (user → alias). */
  aliases = new Map<string, Map<string, string>>()

  conversations = new Map<number, Conversation>()
  /** Conversation id → its messages in ascending id order. */
  threads = new Map<number, Message[]>()
  messages = new Map<number, Message>()

  media = new Map<string, Media>()
  stickerPacks = new Map<number, StickerPack>()
  /** user → installed pack ids, in installation order. */
  stickerInstalls = new Map<string, number[]>()

  communities = new Map<string, Community>()
  members = new Map<string, Map<string, Member>>()
  roles = new Map<string, Role>()
  channels = new Map<string, Channel>()
  categories = new Map<string, Category>()
  overrides = new Map<string, Override[]>()
  invites = new Map<string, GuestInvite>()

  /** Voice channel id → user ids present, in joining order. */
  voicePresence = new Map<string, string[]>()
  callHistory: CallRecord[] = []
  diagnostics = { enabled: false, conversation_id: null as number | null, reports: [] as unknown[] }

  private counters = new Map<string, number>()

  next(kind: string, start = 1): number {
    const n = (this.counters.get(kind) ?? start - 1) + 1
    this.counters.set(kind, n)
    return n
  }

  /** Text ids of the community service ("every id is a text"). */
  nextText(kind: string, start = 1): string {
    return String(this.next(kind, start))
  }

  // ---- users -------------------------------------------------------------------------------

  /** Login, nickname (both case-insensitive) or phone number in any formatting. */
  findByLogin(login: string): User | undefined {
    const l = login.trim().toLowerCase()
    const digits = l.replace(/\D/g, '')
    for (const u of this.users.values()) {
      if (u.login?.toLowerCase() === l || u.nickname?.toLowerCase() === l) return u
    }
    if (digits.length >= 10 && /^[\d\s()+-]+$/.test(l)) {
      const want = normalizePhoneDigits(digits)
      for (const u of this.users.values()) {
        if (u.phone && normalizePhoneDigits(u.phone.replace(/\D/g, '')) === want) return u
      }
    }
    return undefined
  }

  findByPhone(phone: string): User | undefined {
    const want = normalizePhoneDigits(phone.replace(/\D/g, ''))
    for (const u of this.users.values()) {
      if (u.phone && normalizePhoneDigits(u.phone.replace(/\D/g, '')) === want) return u
    }
    return undefined
  }

  /** A login or nickname is one name space: nobody may take another account's name. */
  nameTaken(name: string, exceptUserId?: string): boolean {
    const n = name.trim().toLowerCase()
    for (const u of this.users.values()) {
      if (u.id === exceptUserId) continue
      if (u.login?.toLowerCase() === n || u.nickname?.toLowerCase() === n) return true
    }
    return false
  }

  displayName(userId: string): string {
    const u = this.users.get(userId)
    if (u) {
      const full = [u.first_name, u.last_name].filter((s) => s && s.trim()).join(' ').trim()
      return full || u.nickname?.trim() || u.phone || u.login || userId
    }
    const g = this.guests.get(userId)
    if (g) return g.nickname
    return userId
  }

  /** Whether `viewerId` may see a field that `owner` guards with a privacy setting. */
  visible(owner: User, field: PrivacyField, viewerId: string): boolean {
    if (owner.id === viewerId) return true
    const v = owner.privacy[field]
    if (v === 'everyone') return true
    if (v === 'friends') return this.relationship(owner.id, viewerId).relationship === 'mutual'
    return false
  }

  // ---- contacts ----------------------------------------------------------------------------

  hasEdge(from: string, to: string): boolean {
    return this.contactEdges.has(edgeKey(from, to))
  }

  addEdge(from: string, to: string): void {
    this.contactEdges.add(edgeKey(from, to))
    this.ignoredEdges.delete(edgeKey(to, from))
  }

  removeEdge(from: string, to: string): void {
    this.contactEdges.delete(edgeKey(from, to))
  }

  ignore(owner: string, other: string): void {
    this.ignoredEdges.add(edgeKey(owner, other))
  }

  pendingRequest(from: string, to: string): FriendRequest | undefined {
    for (const r of this.friendRequests.values()) {
      if (r.status === 'pending' && r.from === from && r.to === to) return r
    }
    return undefined
  }

  /** The relationship of `other` seen by `owner`. */
  relationship(owner: string, other: string): { relationship: Relationship; request_id?: number } {
    const mine = this.hasEdge(owner, other)
    const theirs = this.hasEdge(other, owner)
    if (mine && theirs) return { relationship: 'mutual' }
    const out = this.pendingRequest(owner, other)
    if (out) return { relationship: 'request_outgoing', request_id: out.id }
    const inc = this.pendingRequest(other, owner)
    if (inc) return { relationship: 'request_incoming', request_id: inc.id }
    if (mine) return { relationship: 'added' }
    if (theirs && !this.ignoredEdges.has(edgeKey(owner, other))) return { relationship: 'incoming_added' }
    return { relationship: 'none' }
  }

  // ---- conversations -----------------------------------------------------------------------

  thread(conversationId: number): Message[] {
    let t = this.threads.get(conversationId)
    if (!t) {
      t = []
      this.threads.set(conversationId, t)
    }
    return t
  }

  directBetween(a: string, b: string): Conversation | undefined {
    for (const c of this.conversations.values()) {
      if (c.type === 'direct' && c.participants.has(a) && c.participants.has(b)) return c
    }
    return undefined
  }

  channelConversation(channelId: string): Conversation | undefined {
    for (const c of this.conversations.values()) if (c.channel_id === channelId) return c
    return undefined
  }

  // ---- communities -------------------------------------------------------------------------

  member(communityId: string, userId: string): Member | undefined {
    return this.members.get(communityId)?.get(userId)
  }

  communityRoles(communityId: string): Role[] {
    return [...this.roles.values()].filter((r) => r.community_id === communityId)
  }

  everyoneRole(communityId: string): Role | undefined {
    return this.communityRoles(communityId).find((r) => r.is_everyone)
  }

  /**
   * The community permission mask of a user, in one channel when given: the owner holds
   * Administrator; otherwise "@everyone" plus the member's roles (a guest: its invite's role in its
   * own channel). A channel's overrides then apply in one fixed order, whatever order they are
   * stored in: the override of "@everyone" (everybody holds it, members and visitors alike), then
   * those of the user's other roles together (the union of their denies goes, then the union of
   * their allows comes), then the user's own. Within each step allow wins over deny.
   */
  permissions(communityId: string, userId: string, channelId?: string): number {
    const community = this.communities.get(communityId)
    if (!community) return 0
    if (community.owner_id === userId) return Perm.Administrator
    const everyone = this.everyoneRole(communityId)?.id
    const roleIds = new Set<string>()
    const m = this.member(communityId, userId)
    for (const id of m?.role_ids ?? []) roleIds.add(id)
    const guest = this.guests.get(userId)
    if (guest && guest.community_id === communityId && guest.role_id && channelId === guest.channel_id) {
      roleIds.add(guest.role_id)
    }
    if (everyone) roleIds.delete(everyone)
    let mask = everyone ? (this.roles.get(everyone)?.permissions ?? 0) : 0
    for (const id of roleIds) {
      const role = this.roles.get(id)
      if (role && role.community_id === communityId) mask |= role.permissions
    }
    if (channelId) {
      const step = [
        { deny: 0, allow: 0 },
        { deny: 0, allow: 0 },
        { deny: 0, allow: 0 },
      ]
      for (const o of this.overrides.get(channelId) ?? []) {
        const at = o.role_id ? (o.role_id === everyone ? 0 : roleIds.has(o.role_id) ? 1 : -1) : o.user_id === userId ? 2 : -1
        if (at < 0) continue
        step[at].deny |= o.deny
        step[at].allow |= o.allow
      }
      for (const { deny, allow } of step) mask = ((mask & ~deny) | allow) >>> 0
    }
    return mask >>> 0
  }

  can(communityId: string, userId: string, bit: number, channelId?: string): boolean {
    const mask = this.permissions(communityId, userId, channelId)
    return (mask & Perm.Administrator) !== 0 || (mask & bit) === bit
  }
}

/** Digits of a phone with the Russian trunk prefix 8 read as the country code 7. */
export function normalizePhoneDigits(digits: string): string {
  if (digits.length === 11 && digits.startsWith('8')) return `7${digits.slice(1)}`
  if (digits.length === 10 && !digits.startsWith('375')) return `7${digits}`
  return digits
}
