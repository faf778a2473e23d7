// A chosen picture with its preview address: the object URL is released whenever the file is
// replaced or dropped, and when the view goes.
import { onBeforeUnmount, shallowRef } from 'vue'

export function usePicturePreview() {
  const file = shallowRef<File | null>(null)
  const preview = shallowRef<string | null>(null)

  function set(next: File | null): void {
    if (preview.value) URL.revokeObjectURL(preview.value)
    file.value = next
    preview.value = next ? URL.createObjectURL(next) : null
  }

  onBeforeUnmount(() => set(null))
  return { file, preview, set, clear: () => set(null) }
}
