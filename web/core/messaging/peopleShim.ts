// TEMPORARY: stands in for the users store and the peer avatars until their branch is merged.
export function ingestDisplay(_id: string, _name?: string | null, _avatar?: string | null): void {}
export async function ensurePeerAvatars(_ids: string[]): Promise<void> {}
