// The page's entry: the feature areas register their views, then the core application starts.
import './messenger/registerViews'
import './calls/registerViews'
import './communities/registerViews'
import './settings/registerViews'
import './core/main'
