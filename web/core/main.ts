import { createApp } from 'vue'
import { createRouter, createWebHistory } from 'vue-router'
import App from './App.vue'
import '@/ui/styles.css'

const router = createRouter({ history: createWebHistory(), routes: [] })
createApp(App).use(router).mount('#app')
