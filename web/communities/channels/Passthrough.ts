// Stands where a wrapper is left out (a menu and its trigger, for whoever has no menu): it renders
// its slot alone, without an element or a component instance of its own.
import type { FunctionalComponent } from 'vue'

const Passthrough: FunctionalComponent = (_props, { slots }) => slots.default?.()

export default Passthrough
