import { cva, type VariantProps } from 'class-variance-authority'

export { default as Switch } from './Switch.vue'

export const switchVariants = cva(
  'peer inline-flex shrink-0 items-center rounded-full border-2 border-transparent shadow-xs transition-all outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2 focus-visible:ring-offset-background disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary data-[state=unchecked]:bg-input',
  {
    variants: { size: { default: 'h-5 w-9', small: 'h-4 w-7' } },
    defaultVariants: { size: 'default' },
  },
)

export const switchThumbVariants = cva(
  'pointer-events-none block rounded-full bg-background shadow-lg ring-0 transition-transform data-[state=unchecked]:translate-x-0 data-[state=checked]:bg-primary-foreground',
  {
    variants: {
      size: {
        default: 'h-4 w-4 data-[state=checked]:translate-x-4',
        small: 'h-3 w-3 data-[state=checked]:translate-x-3',
      },
    },
    defaultVariants: { size: 'default' },
  },
)

export type SwitchVariants = VariantProps<typeof switchVariants>
