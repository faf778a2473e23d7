import { invoke, pluginCommand } from './bridge'

const cmd = (name: string) => pluginCommand('notification', name)

export async function isPermissionGranted(): Promise<boolean> {
  return (await invoke<boolean>(cmd('is_permission_granted'))) === true
}

export async function requestPermission(): Promise<NotificationPermission> {
  return invoke<NotificationPermission>(cmd('request_permission'))
}

export async function sendNotification(options: { title: string; body?: string }): Promise<void> {
  await invoke(cmd('notify'), { options })
}
