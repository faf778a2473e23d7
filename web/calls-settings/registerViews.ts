// The calls area's views: the incoming-call page, the call screen over the main layout, and the
// call overlay on every page. Imported by the entry before the application starts.
import { registerAppView } from '@/core/app/appViews'
import { registerRouteViews } from '@/core/app/routeViews'

registerRouteViews({ 'incoming-call': () => import('./incomingCall/IncomingCallPage.vue') })
registerAppView('main-layout', 'call-screen', () => import('./call/CallScreen.vue'))
registerAppView('root', 'call-overlay', () => import('./call/CallOverlay.vue'))
