import { describe, expect, it, vi } from 'vitest'
import { NOTIFICATION_PREFS_KEY, notificationPrefItems, readNotificationPrefs } from './notificationPrefs'

const ALL_ON = {
  notifyNewMessages: true,
  notifyIncomingCalls: true,
  notifyFriendRequests: true,
  showMessagePreview: true,
}

describe('notification prefs', () => {
  it.each([
    [null, ALL_ON],
    ['{not json', ALL_ON],
    ['[false]', ALL_ON],
    ['"false"', ALL_ON],
    ['{"showMessagePreview": 0, "notifyNewMessages": null}', ALL_ON],
    [
      '{"showMessagePreview": false, "notifyIncomingCalls": "false"}',
      { ...ALL_ON, showMessagePreview: false },
    ],
  ])('stored %s reads as %j', (stored, expected) => {
    expect(readNotificationPrefs(stored)).toEqual(expected)
  })

  it('reads the stored switches at load and writes the whole object on every change', async () => {
    localStorage.setItem(NOTIFICATION_PREFS_KEY, '{"notifyFriendRequests": false, "extra": 1}')
    vi.resetModules()
    const { getNotificationPrefs, setNotificationPref } = await import('./notificationPrefs')
    expect(getNotificationPrefs().notifyFriendRequests).toBe(false)
    setNotificationPref('showMessagePreview', false)
    expect(JSON.parse(localStorage.getItem(NOTIFICATION_PREFS_KEY)!)).toEqual({
      ...ALL_ON,
      notifyFriendRequests: false,
      showMessagePreview: false,
    })
    getNotificationPrefs().notifyNewMessages = false
    expect(JSON.parse(localStorage.getItem(NOTIFICATION_PREFS_KEY)!).notifyNewMessages).toBe(false)
    localStorage.removeItem(NOTIFICATION_PREFS_KEY)
  })

  it('offers the four switches in settings order', () => {
    expect(notificationPrefItems.map((i) => [i.key, i.label])).toEqual([
      ['notifyNewMessages', 'Новые сообщения'],
      ['notifyIncomingCalls', 'Входящие звонки'],
      ['notifyFriendRequests', 'Заявки в друзья'],
      ['showMessagePreview', 'Текст в уведомлении'],
    ])
  })
})
