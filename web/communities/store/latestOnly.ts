// Loads of one list may overlap (a fast switch from one community to another, a reload while the
// first answer is still on its way). Each load takes a ticket; only the newest ticket's answer is
// applied, and only while its community is still the one shown, so a late answer for community A
// never lands under B.

export type ListName = 'community' | 'channels' | 'roles' | 'members' | 'overrides' | 'currentUser'

export function latestOnly(shownCommunityId: () => string | null) {
  const tickets = new Map<ListName, number>()
  let counter = 0

  function take(list: ListName): number {
    const ticket = ++counter
    tickets.set(list, ticket)
    return ticket
  }

  /** The answer of this ticket may be applied: nothing newer was asked, and its community is shown. */
  function current(list: ListName, ticket: number, communityId?: string): boolean {
    if (tickets.get(list) !== ticket) return false
    const shown = shownCommunityId()
    return communityId === undefined || shown === null || shown === communityId
  }

  /** Every answer still on its way is dropped (sign-out, clearing the community). */
  function dropAll(): void {
    tickets.clear()
  }

  return { take, current, dropAll }
}
