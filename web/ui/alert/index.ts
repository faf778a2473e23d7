import { cva, type VariantProps } from 'class-variance-authority'

export { default as Alert } from './Alert.vue'

export const alertVariants = cva(
  // One column: the icon is placed absolutely and its siblings make room for it.
  'relative grid w-full grid-cols-1 items-start gap-y-0.5 rounded-lg border px-3.5 py-3 text-sm [&>svg]:absolute [&>svg]:top-3.5 [&>svg]:left-3.5 [&>svg]:size-4 [&>svg~*]:pl-7 [&>svg]:text-current',
  {
    variants: {
      variant: {
        default: 'bg-card text-card-foreground',
        destructive: 'border-destructive/50 bg-card text-destructive [&>svg]:text-destructive',
        warning: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-400',
        info: 'border-sky-500/40 bg-sky-500/10 text-sky-700 dark:text-sky-400',
      },
    },
    defaultVariants: { variant: 'default' },
  },
)

export type AlertVariants = VariantProps<typeof alertVariants>
