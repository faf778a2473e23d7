// The calls area's views: the incoming-call page, the call screen over the main layout, and the
// call overlay and the screen-share report dialog on every page. (Skeleton: views land with calls.)
import { registerAppView } from '@/core/app/appViews'

registerAppView('root', 'screen-share-report', () => import('./screenShare/ScreenShareErrorReportDialog.vue'))
