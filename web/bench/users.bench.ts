// The users store under a burst of ingestions, as a conversation list or contact book of 5,000
// peers feeds it in one go, and the name lookups of a list render.
import { createPinia, setActivePinia } from 'pinia'
import { bench, describe } from 'vitest'
import { useUserStore } from '../core/users/userStore'

const PEERS = 5_000
const ids = Array.from({ length: PEERS }, (_, i) => `user-${i}`)

describe('users store', () => {
  bench('ingest 5,000 peers into an empty store', () => {
    setActivePinia(createPinia())
    const users = useUserStore()
    for (const id of ids) users.ingestDisplay(id, `Имя ${id}`, null)
  })

  setActivePinia(createPinia())
  const filled = useUserStore()
  for (const id of ids) filled.ingestUserFields(id, { firstName: 'Анна', lastName: id })
  bench('displayName of 5,000 peers', () => {
    for (const id of ids) filled.displayName(id, 'Пользователь')
  })
})
