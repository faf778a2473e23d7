import { describe, expect, it } from 'vitest'
import {
  callHistoryLabel,
  formatAttachmentSize,
  formatCallDuration,
  formatCallTimestamp,
  maskPhone,
  unansweredNote,
} from './format'
import { memberActions } from './memberRights'

describe('maskPhone', () => {
  it.each([
    ['+7 999 111-22-33', '+7••••••••33'],
    ['89991112233', '8••••••••33'],
    ['+375291234567', '+37••••••••67'],
    ['12345', '1••45'],
    ['1234', '••••••'],
    ['', '••••••'],
  ])('%s → %s', (phone, shown) => expect(maskPhone(phone)).toBe(shown))
})

describe('formatAttachmentSize', () => {
  it.each([
    [0, '0 B'],
    [512, '512 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [5 * 1024 * 1024, '5 MB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('%d bytes → %s', (bytes, text) => expect(formatAttachmentSize(bytes)).toBe(text))
})

describe('call history texts', () => {
  const now = new Date(2026, 5, 20, 12, 0, 0).getTime()
  const ago = (ms: number) => new Date(now - ms).toISOString()

  it.each([
    [30_000, 'только что'],
    [5 * 60_000, '5 мин. назад'],
    [3 * 3600_000 + 59 * 60_000, '3 ч. назад'],
    [6 * 86_400_000, '6 дн. назад'],
  ])('an age of %d ms reads %s', (ms, text) => expect(formatCallTimestamp(ago(ms), now)).toBe(text))

  it('gives a call older than a week its padded local date and time', () => {
    expect(formatCallTimestamp(new Date(2026, 0, 5, 9, 7).toISOString(), now)).toBe('05.01.2026 09:07')
  })

  it('writes durations as minutes and padded seconds', () => {
    expect([0, 5, 65, 3600].map(formatCallDuration)).toEqual(['0:00', '0:05', '1:05', '60:00'])
  })

  it.each([
    ['missed', 'user-bob', 'Пропущенный', 'пропущен'],
    ['rejected', 'user-alice', 'Отклонённый', 'отклонён'],
    ['timeout', 'user-alice', 'Не отвечал', 'без ответа'],
    ['completed', 'user-bob', 'Входящий', null],
    ['ended', 'user-alice', 'Исходящий', null],
    ['constructor', 'user-alice', 'Исходящий', null],
  ])('status %s by %s is "%s"', (status, caller, label, note) => {
    expect(callHistoryLabel({ status, caller_id: caller }, 'user-bob')).toBe(label)
    expect(unansweredNote(status)).toBe(note)
  })
})

describe('memberActions', () => {
  const row = (id: string, role: string) => ({ id, name: id, role, is_online: false })
  const actions = (own: string | null, mask: number) =>
    ['owner', 'admin', 'member'].map((role) => memberActions(row(`u-${role}`, role), own, mask, 'me'))

  it('lets an admin with the default rights remove members only, the owner everything but the owner', () => {
    expect(actions('admin', 60)).toEqual([
      { toggleRole: null, remove: false },
      { toggleRole: null, remove: false },
      { toggleRole: null, remove: true },
    ])
    expect(actions('owner', 0)).toEqual([
      { toggleRole: null, remove: false },
      { toggleRole: 'Снять администрирование', remove: false },
      { toggleRole: 'Сделать администратором', remove: true },
    ])
    expect(actions('admin', 2).map((a) => a.toggleRole)).toEqual([
      null,
      'Снять администрирование',
      'Сделать администратором',
    ])
    expect(actions('member', 127)).toEqual(actions(null, 127))
    expect(memberActions(row('me', 'member'), 'owner', 60, 'me')).toEqual({ toggleRole: null, remove: false })
  })
})
