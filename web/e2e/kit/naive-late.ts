// The naive-ui dialog of naive.ts, with the stylesheet still loading when the raise is installed:
// the desktop web view may run the entry script before the stylesheet is in (e2e/kit.spec.ts).
import { createApp, h } from 'vue'
import { NConfigProvider, NModal } from 'naive-ui'
import { installUnlayeredStyles } from '@/core/app/unlayeredStyles'
import stylesheet from '@/ui/styles.css?url'

const link = Object.assign(document.createElement('link'), { rel: 'stylesheet', href: stylesheet })
document.head.append(link)
installUnlayeredStyles()
createApp({
  render: () =>
    h(NConfigProvider, null, () =>
      h(
        NModal,
        { show: true, preset: 'dialog', title: 'Доступно обновление', positiveText: 'Установить' },
        () => h('p', 'Текст'),
      ),
    ),
}).mount('#app')
