// TEMPORARY: stands in for the peer avatars until their branch is merged.
export async function ensurePeerAvatars(_ids: string[]): Promise<void> {}
