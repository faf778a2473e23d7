// A view's live name and profile of one user: both ask the users store for the profile whenever
// the id changes, and follow it when it arrives.
import { computed, toValue, watch, type ComputedRef, type MaybeRefOrGetter } from 'vue'
import { useUserStore, type UserProfile } from './userStore'

function ensureOnChange(id: ComputedRef<string | null>): void {
  const store = useUserStore()
  watch(
    id,
    (value) => {
      if (value) void store.ensureProfiles([value]).catch(() => undefined)
    },
    { immediate: true },
  )
}

export function usePeerProfile(
  userId: MaybeRefOrGetter<string | null | undefined>,
): ComputedRef<UserProfile | undefined> {
  const store = useUserStore()
  const id = computed(() => toValue(userId) || null)
  ensureOnChange(id)
  return computed(() => (id.value ? store.profileRecord(id.value) : undefined))
}

/** The store's display name of the user; the fallback without a user (a group's own name). */
export function usePeerDisplayName(
  userId: MaybeRefOrGetter<string | null | undefined>,
  fallback: MaybeRefOrGetter<string>,
): ComputedRef<string> {
  const store = useUserStore()
  const id = computed(() => toValue(userId) || null)
  ensureOnChange(id)
  return computed(() => {
    const name = toValue(fallback)
    return id.value ? store.displayName(id.value, name || undefined) : name
  })
}
