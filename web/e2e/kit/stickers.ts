// The sticker picker over `?packs=` installed packs of `?stickers=` stickers each (50 × 120 by
// default), for the picker benchmark. Every picture is signed to the same small file of this origin.
import { createApp, h, nextTick, ref } from 'vue'
import { createPinia } from 'pinia'
import StickerPicker from '@/messenger/stickers/StickerPicker.vue'
import { normalizePack } from '@/messenger/stickers/stickerModels'
import { useStickerStore } from '@/messenger/stickers/stickerStore'
import '@/ui/styles.css'

const q = new URLSearchParams(location.search)
const packCount = Number(q.get('packs') ?? 50)
const perPack = Number(q.get('stickers') ?? 120)
const packs = Array.from({ length: packCount }, (_, p) =>
  normalizePack({
    id: p + 1,
    name: `Пак ${p + 1}`,
    author_id: '',
    is_builtin: true,
    installed: true,
    stickers: Array.from({ length: perPack }, (_, i) => ({
      id: p * 1000 + i + 1,
      media_id: `bench-${p + 1}-${i + 1}`,
      width: 128,
      height: 128,
    })),
  }),
)

const realFetch = window.fetch.bind(window)
window.fetch = (async (input: RequestInfo | URL, init?: RequestInit) => {
  if (String(input).endsWith('/v1/media/sign'))
    return new Response(
      JSON.stringify({ access_url: `${location.origin}/favicon.png`, expires_at: Date.now() / 1000 + 3600 }),
    )
  return realFetch(input, init)
}) as typeof fetch

const pinia = createPinia()
const open = ref(false)
createApp({
  render: () => (open.value ? h(StickerPicker, { open: true, onSendSticker: async () => undefined }) : null),
})
  .use(pinia)
  .mount('#app')
useStickerStore(pinia).packs = packs

// The benchmark calls this: the time from opening the picker to its first painted frame.
Object.assign(window, {
  openPicker: async () => {
    const start = performance.now()
    open.value = true
    await nextTick()
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r)))
    return {
      ms: performance.now() - start,
      buttons: document.querySelectorAll('[data-testid="sticker-picker"] button[data-testid^="sticker-"]')
        .length,
    }
  },
  closePicker: async () => {
    open.value = false
    await nextTick()
  },
})
