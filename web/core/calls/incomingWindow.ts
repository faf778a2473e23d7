// The incoming-call window of the desktop shell. (Skeleton.)
export async function openIncomingCallWindow(
  _name: string,
  _callerId: string,
  _group = false,
  _inviter = '',
): Promise<void> {}
export async function closeIncomingCallWindow(): Promise<void> {}
