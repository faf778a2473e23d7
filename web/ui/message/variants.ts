import { cva, type VariantProps } from 'class-variance-authority'

// Colours the child bubble content. Literal class lists, so that the stylesheet build finds them;
// the mixed and re-toned colours are fixed variables of the stylesheet (the desktop web view has
// no color-mix() or relative colours).
export const bubbleVariants = cva(
  'group/bubble relative flex w-fit max-w-[80%] flex-col gap-1 data-[align=end]:self-end group-data-[align=end]/message:self-end',
  {
    variants: {
      variant: {
        default:
          '*:data-[slot=bubble-content]:bg-primary *:data-[slot=bubble-content]:text-primary-foreground [&>button[data-slot=bubble-content]]:hover:bg-primary/80 [&>a[data-slot=bubble-content]]:hover:bg-primary/80',
        secondary:
          '*:data-[slot=bubble-content]:bg-secondary *:data-[slot=bubble-content]:text-secondary-foreground [&>button[data-slot=bubble-content]]:hover:bg-(--bubble-secondary-hover) [&>a[data-slot=bubble-content]]:hover:bg-(--bubble-secondary-hover)',
        muted:
          '*:data-[slot=bubble-content]:bg-muted [&>button[data-slot=bubble-content]]:hover:bg-(--bubble-muted-hover) [&>a[data-slot=bubble-content]]:hover:bg-(--bubble-muted-hover)',
        tinted:
          '*:data-[slot=bubble-content]:bg-(--bubble-tinted) *:data-[slot=bubble-content]:text-foreground [&>button[data-slot=bubble-content]]:hover:bg-(--bubble-tinted-hover) [&>a[data-slot=bubble-content]]:hover:bg-(--bubble-tinted-hover)',
        outline:
          '*:data-[slot=bubble-content]:border-border *:data-[slot=bubble-content]:bg-background [&>button[data-slot=bubble-content]]:hover:bg-muted [&>button[data-slot=bubble-content]]:hover:text-foreground [&>a[data-slot=bubble-content]]:hover:bg-muted dark:[&>button[data-slot=bubble-content]]:hover:bg-input/30',
        ghost:
          'max-w-full *:data-[slot=bubble-content]:rounded-none *:data-[slot=bubble-content]:border-0 *:data-[slot=bubble-content]:bg-transparent *:data-[slot=bubble-content]:p-0 [&>button[data-slot=bubble-content]]:hover:bg-muted [&>a[data-slot=bubble-content]]:hover:bg-muted dark:[&>button[data-slot=bubble-content]]:hover:bg-muted/50',
        destructive:
          '*:data-[slot=bubble-content]:bg-destructive/10 *:data-[slot=bubble-content]:text-destructive dark:*:data-[slot=bubble-content]:bg-destructive/20 [&>button[data-slot=bubble-content]]:hover:bg-destructive/20 [&>a[data-slot=bubble-content]]:hover:bg-destructive/20 dark:[&>button[data-slot=bubble-content]]:hover:bg-destructive/30',
      },
    },
    defaultVariants: { variant: 'default' },
  },
)

export const bubbleReactionsVariants = cva(
  'absolute z-10 flex items-center gap-1 rounded-full bg-muted px-1.5 py-0.5 text-sm ring-[3px] ring-card has-[button]:p-0',
  {
    variants: {
      side: {
        top: 'top-0 -translate-y-3/4',
        bottom: 'bottom-0 translate-y-3/4',
      },
      align: {
        start: 'left-3',
        end: 'right-3',
      },
    },
    defaultVariants: { side: 'bottom', align: 'end' },
  },
)

export type BubbleVariants = VariantProps<typeof bubbleVariants>
export type BubbleReactionsVariants = VariantProps<typeof bubbleReactionsVariants>
