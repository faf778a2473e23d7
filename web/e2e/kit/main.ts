// Kit components rendered in a real engine for the browser tests (built only for them).
import { createApp, defineComponent, h, ref } from 'vue'
import { CircleAlert } from 'lucide-vue-next'
import { Alert } from '@/ui/alert'
import { Input } from '@/ui/input'
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuTrigger } from '@/ui/context-menu'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/ui/dropdown-menu'
import '@/ui/styles.css'

const Fixtures = defineComponent({
  setup() {
    // A parent that keeps digits only: a refused character leaves its value unchanged.
    const digits = ref('12')
    const keepDigits = (v: string | number) => {
      digits.value = String(v).replace(/\D/g, '')
    }
    return () =>
      h('div', { class: 'flex w-[480px] flex-col gap-4 p-4' }, [
        h(Input, { 'data-testid': 'digits', modelValue: digits.value, 'onUpdate:modelValue': keepDigits }),
        h('output', { 'data-testid': 'digits-value' }, digits.value),
        h(Alert, { 'data-testid': 'alert-plain' }, () =>
          h('div', { 'data-testid': 'alert-plain-text' }, 'Текст без значка'),
        ),
        h(Alert, { 'data-testid': 'alert-icon', variant: 'destructive' }, () => [
          h(CircleAlert),
          h('div', { 'data-testid': 'alert-icon-text' }, 'Текст со значком'),
        ]),
        h(ContextMenu, null, () => [
          h(ContextMenuTrigger, { 'data-testid': 'context-area', class: 'block h-10 border' }, () => 'меню'),
          h(ContextMenuContent, null, () => [
            h(ContextMenuItem, null, () => 'Копировать'),
            h(ContextMenuItem, { variant: 'destructive', 'data-testid': 'context-delete' }, () => 'Удалить'),
          ]),
        ]),
        h(DropdownMenu, null, () => [
          h(DropdownMenuTrigger, { 'data-testid': 'dropdown-open' }, () => 'ещё'),
          h(DropdownMenuContent, null, () => [
            h(
              DropdownMenuItem,
              { variant: 'destructive', 'data-testid': 'dropdown-delete' },
              () => 'Удалить',
            ),
          ]),
        ]),
      ])
  },
})

createApp(Fixtures).mount('#app')
