import { AtSign, IdCard, Keyboard, Lock, Mail } from 'lucide-vue-next'
import type { Component } from 'vue'

export type ProfileSetupStepKey = 'nickname' | 'name' | 'email' | 'privacy' | 'hotkeys'

export interface ProfileSetupStep {
  key: ProfileSetupStepKey
  label: string
  icon: Component
  required: boolean
}

export const PROFILE_SETUP_STEPS: readonly ProfileSetupStep[] = [
  { key: 'nickname', label: 'Никнейм', icon: AtSign, required: true },
  { key: 'name', label: 'Имя', icon: IdCard, required: false },
  { key: 'email', label: 'Почта', icon: Mail, required: false },
  { key: 'privacy', label: 'Приватность', icon: Lock, required: false },
  { key: 'hotkeys', label: 'Клавиши', icon: Keyboard, required: false },
]

export const EMAIL_STEP = PROFILE_SETUP_STEPS.findIndex((s) => s.key === 'email')
export const LAST_STEP = PROFILE_SETUP_STEPS.length - 1
