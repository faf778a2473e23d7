// Test helper: the lazily loaded views replaced by an empty component, so that router tests
// exercise the route table and the guard without compiling whole pages.
import { defineComponent, h } from 'vue'

export const StubView = defineComponent({ name: 'StubView', render: () => h('div') })
