// A naive-ui dialog as the update dialog shows it, over the built stylesheet (e2e/kit.spec.ts).
import { createApp, h } from 'vue'
import { NConfigProvider, NModal, NProgress } from 'naive-ui'
import { installUnlayeredStyles } from '@/core/app/unlayeredStyles'
import '@/ui/styles.css'

installUnlayeredStyles()
createApp({
  render: () =>
    h(NConfigProvider, null, () =>
      h(
        NModal,
        {
          show: true,
          preset: 'dialog',
          title: 'Доступно обновление',
          positiveText: 'Установить',
          negativeText: 'Позже',
        },
        () => [h('p', 'Текст'), h(NProgress, { type: 'line', percentage: 40 })],
      ),
    ),
}).mount('#app')
