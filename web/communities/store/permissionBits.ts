// The community permission mask: 32 bits, every operation exact for all of them (bit 31 included),
// and the labels the permission editor shows. Administrator implies every other bit.

export const CommunityPermissions = {
  Administrator: 1,
  ViewAuditLog: 2,
  ManageGuild: 4,
  ManageRoles: 8,
  ManageChannels: 16,
  KickMembers: 32,
  BanMembers: 64,
  CreateInvite: 128,
  ChangeNickname: 256,
  ManageNicknames: 512,
  ReadMessages: 1024,
  SendMessages: 2048,
  ManageMessages: 4096,
  EmbedLinks: 8192,
  AttachFiles: 16384,
  ReadMessageHistory: 32768,
  MentionEveryone: 65536,
  AddReactions: 131072,
  UseExternalEmojis: 262144,
  UseExternalStickers: 524288,
  VoiceConnect: 1048576,
  VoiceSpeak: 2097152,
  VoiceStream: 4194304,
  VoiceMuteMembers: 8388608,
  VoiceDeafenMembers: 16777216,
  VoiceMoveMembers: 33554432,
  VoiceUseVAD: 67108864,
  VoicePriority: 134217728,
  ManageWebhooks: 268435456,
  ManageEmojis: 536870912,
  ManageEvents: 1073741824,
  ModerateMembers: 2147483648,
} as const

export type CommunityPermissionName = keyof typeof CommunityPermissions

/** The three rights a channel's settings edit; every other bit of an override is kept. */
export const MANAGED_CHANNEL_BITS =
  CommunityPermissions.ReadMessages | CommunityPermissions.SendMessages | CommunityPermissions.ManageMessages

/** A mask as an unsigned 32-bit number: JavaScript's bit operators answer signed ones. */
export const u32 = (mask: number): number => mask >>> 0

export const ALL_BITS = 0xffffffff

/**
 * A mask as the service sends it: a whole number from 0 to 2^32 − 1, or none at all (no bits).
 * Anything else (negative, fractional, past 32 bits, a text) is malformed: null. Read as a mask it
 * would grant rights nobody gave: -1 is every bit, 2^53 + 1 keeps only bit 0 (Administrator),
 * "2048" is SendMessages.
 */
export function maskOf(value: unknown): number | null {
  if (value === undefined || value === null) return 0
  return typeof value === 'number' && Number.isInteger(value) && value >= 0 && value <= ALL_BITS
    ? value
    : null
}

/** The rights a mask grants: a malformed one grants none. */
export const grantedBits = (value: unknown): number => maskOf(value) ?? 0
/** The rights a mask takes away: a malformed one takes all of them away. */
export const deniedBits = (value: unknown): number => maskOf(value) ?? ALL_BITS

export const union = (a: number, b: number): number => u32(a | b)
export const without = (mask: number, bits: number): number => u32(mask & ~bits)
export const toggled = (mask: number, bit: number): number => u32(mask ^ bit)
export const holds = (mask: number, bit: number): boolean => u32(mask & bit) !== 0

/** True when the mask holds every bit of `bit`, or holds Administrator. */
export function hasPermission(mask: number, bit: number): boolean {
  return u32(mask & bit) === u32(bit) || holds(mask, CommunityPermissions.Administrator)
}

export interface PermissionEntry {
  name: CommunityPermissionName
  bit: number
  label: string
  dangerous?: boolean
}

export interface PermissionGroup {
  key: 'general' | 'text' | 'voice'
  label: string
  items: PermissionEntry[]
}

const P = CommunityPermissions
const entry = (name: CommunityPermissionName, label: string, dangerous = false): PermissionEntry =>
  dangerous ? { name, bit: P[name], label, dangerous } : { name, bit: P[name], label }

// The last four bits belong to no group and are never shown.
export const COMMUNITY_PERMISSION_GROUPS: readonly PermissionGroup[] = [
  {
    key: 'general',
    label: 'ОБЩИЕ',
    items: [
      entry('Administrator', 'Администратор', true),
      entry('ViewAuditLog', 'Просматривать журнал аудита'),
      entry('ManageGuild', 'Управлять сервером'),
      entry('ManageRoles', 'Управлять ролями'),
      entry('ManageChannels', 'Управлять каналами'),
      entry('KickMembers', 'Выгонять участников'),
      entry('BanMembers', 'Банить участников'),
      entry('CreateInvite', 'Создавать приглашения'),
      entry('ChangeNickname', 'Менять свой ник'),
      entry('ManageNicknames', 'Менять чужие ники'),
    ],
  },
  {
    key: 'text',
    label: 'ТЕКСТОВЫЕ',
    items: [
      entry('ReadMessages', 'Читать сообщения'),
      entry('SendMessages', 'Отправлять сообщения'),
      entry('ManageMessages', 'Управлять сообщениями'),
      entry('EmbedLinks', 'Встраивать ссылки'),
      entry('AttachFiles', 'Прикреплять файлы'),
      entry('ReadMessageHistory', 'Читать историю'),
      entry('MentionEveryone', 'Упоминать @everyone'),
      entry('AddReactions', 'Добавлять реакции'),
      entry('UseExternalEmojis', 'Использовать внешние эмодзи'),
      entry('UseExternalStickers', 'Использовать внешние стикеры'),
    ],
  },
  {
    key: 'voice',
    label: 'ГОЛОСОВЫЕ',
    items: [
      entry('VoiceConnect', 'Подключаться'),
      entry('VoiceSpeak', 'Говорить'),
      entry('VoiceStream', 'Демонстрация экрана'),
      entry('VoiceMuteMembers', 'Мьютить других'),
      entry('VoiceDeafenMembers', 'Глушить других'),
      entry('VoiceMoveMembers', 'Перемещать участников'),
      entry('VoiceUseVAD', 'Использовать VAD'),
      entry('VoicePriority', 'Приоритетный голос'),
    ],
  },
]
