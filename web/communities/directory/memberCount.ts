import { pluralRu } from '@/core/session/plural'

/** "21 участник", "22 участника", "11 участников". */
export function memberCountText(count: number): string {
  return `${count} ${pluralRu(count, 'участник', 'участника', 'участников')}`
}
