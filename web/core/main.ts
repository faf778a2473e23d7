import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { router } from './router'
import { installExternalLinkInterceptor } from './app/externalLinks'
import '@/ui/styles.css'

createApp(App).use(createPinia()).use(router).mount('#app')
installExternalLinkInterceptor()
