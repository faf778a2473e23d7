// The communities area's public names for its views and for the next parts that build on the store.
export {
  useCommunityStore,
  type CommunityStore,
  type CommunityFields,
  type RoleFields,
} from './store/communityStore'
export * from './store/models'
export * from './store/permissionBits'
export type { VoiceParticipant } from './store/voiceMembers'
