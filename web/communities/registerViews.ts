// The communities area's views: the directory, the community and channel routes, the guest's
// invite page and frame (whose channel is the same channel page), the communities mode of the
// chat sidebar, the voice panel below it and the members panel. Imported by the entry before the
// application starts.
import { registerAppView } from '@/core/app/appViews'
import { registerRouteViews } from '@/core/app/routeViews'

registerRouteViews({
  communities: () => import('./directory/CommunitiesPage.vue'),
  community: () => import('./directory/CommunityPage.vue'),
  channel: () => import('./channel/ChannelRoute.vue'),
  'guest-invite': () => import('./guest/GuestInvitePage.vue'),
  'guest-layout': () => import('./guest/GuestLayout.vue'),
  'guest-channel': () => import('./channel/ChannelRoute.vue'),
})
registerAppView('sidebar-communities', 'community-pane', () => import('./sidebar/SidebarCommunityPane.vue'))
registerAppView('sidebar-bottom', 'active-voice-panel', () => import('./voice/ActiveVoicePanel.vue'))
registerAppView('main-layout-aside', 'members-panel', () => import('./voice/MembersPanelHost.vue'))
