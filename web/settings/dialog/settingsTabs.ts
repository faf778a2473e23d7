import { Bell, Database, Keyboard, Lock, Mic, Settings, ShieldCheck } from 'lucide-vue-next'
import type { Component } from 'vue'

export type SettingsTab =
  'general' | 'security' | 'privacy' | 'notifications' | 'hotkeys' | 'microphone' | 'storage'

export const SETTINGS_TABS: ReadonlyArray<{ name: SettingsTab; label: string; icon: Component }> = [
  { name: 'general', label: 'Общие', icon: Settings },
  { name: 'security', label: 'Безопасность', icon: ShieldCheck },
  { name: 'privacy', label: 'Приватность', icon: Lock },
  { name: 'notifications', label: 'Уведомления', icon: Bell },
  { name: 'hotkeys', label: 'Горячие клавиши', icon: Keyboard },
  { name: 'microphone', label: 'Микрофон', icon: Mic },
  { name: 'storage', label: 'Хранилище', icon: Database },
]
