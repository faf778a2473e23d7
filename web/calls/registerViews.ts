// The calls area's views: the incoming-call page, the call screen over the main layout, and the
// call overlay and the screen-share report dialog on every page. Imported by the entry before the
// application starts.
import { registerAppView } from '@/core/app/appViews'
import { registerRouteViews } from '@/core/app/routeViews'

registerRouteViews({ 'incoming-call': () => import('./incomingCall/IncomingCallPage.vue') })
registerAppView('main-layout', 'call-screen', () => import('./call/CallScreen.vue'))
registerAppView('root', 'call-overlay', () => import('./call/CallOverlay.vue'))
registerAppView('root', 'screen-share-report', () => import('./screenShare/ScreenShareErrorReportDialog.vue'))
