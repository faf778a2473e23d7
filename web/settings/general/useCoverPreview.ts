// The cover picture as a preview of this page only (not uploaded): an object URL of the chosen
// file, released when replaced, removed or when its owner goes away.
import { onScopeDispose, ref } from 'vue'
import { toast } from '@/core/toast'

export const CHOOSE_IMAGE = 'Выберите изображение'

export function useCoverPreview() {
  const url = ref<string | null>(null)

  function remove() {
    if (url.value) URL.revokeObjectURL(url.value)
    url.value = null
  }

  function choose(file: File | null | undefined): void {
    if (!file) return
    if (!file.type.startsWith('image/')) {
      toast.error(CHOOSE_IMAGE)
      return
    }
    remove()
    url.value = URL.createObjectURL(file)
  }

  onScopeDispose(remove)
  return { url, choose, remove }
}
