// The parts of a message's layout draw as plain elements, without a component instance each: a
// thread mounts its rows by the dozen during a burst of messages, and two instances a part (the
// part and its Primitive) cost more than the message's own content.
import { h, type FunctionalComponent } from 'vue'
import { Primitive } from 'reka-ui'
import { cn, type ClassValue } from '../lib/utils'
import {
  bubbleReactionsVariants,
  bubbleVariants,
  type BubbleReactionsVariants,
  type BubbleVariants,
} from './variants'

export interface PartProps {
  as?: string
  asChild?: boolean
  class?: ClassValue
}

type Data = Record<string, string>

function part<P extends PartProps>(
  slot: string,
  names: string[],
  look: (props: P) => ClassValue,
  data: (props: P) => Data = () => ({}),
): FunctionalComponent<P> {
  const draw: FunctionalComponent<P> = (props, { slots, attrs }) => {
    const own = { ...attrs, 'data-slot': slot, ...data(props), class: cn(look(props), props.class) }
    // asChild hands the attributes to the one child given: only the Primitive does that.
    if (props.asChild) return h(Primitive, { ...own, asChild: true }, slots)
    return h(props.as ?? 'div', own, slots.default?.())
  }
  draw.props = ['as', 'asChild', 'class', ...names]
  draw.inheritAttrs = false
  return draw
}

export const Message = part<PartProps & { align?: 'start' | 'end' }>(
  'message',
  ['align'],
  () => 'group/message flex w-full gap-2 text-sm data-[align=end]:flex-row-reverse',
  (p) => ({ 'data-align': p.align ?? 'start' }),
)

export const MessageAvatar = part<PartProps>(
  'message-avatar',
  [],
  () =>
    'flex min-w-8 shrink-0 items-center justify-center self-end overflow-hidden rounded-full bg-muted group-has-data-[slot=message-footer]/message:mb-8',
)

export const MessageContent = part<PartProps>(
  'message-content',
  [],
  () => 'flex w-full min-w-0 flex-col gap-2.5 break-words group-data-[align=end]/message:items-end',
)

export const MessageHeader = part<PartProps>(
  'message-header',
  [],
  () => 'px-3 text-xs font-medium text-muted-foreground group-has-data-[variant=ghost]/message:px-0',
)

export const MessageFooter = part<PartProps>(
  'message-footer',
  [],
  () =>
    'px-3 text-xs font-medium text-muted-foreground group-has-data-[variant=ghost]/message:px-0 group-data-[align=end]/message:text-right',
)

export const Bubble = part<PartProps & { variant?: BubbleVariants['variant']; align?: 'start' | 'end' }>(
  'bubble',
  ['variant', 'align'],
  (p) => bubbleVariants({ variant: p.variant ?? 'default' }),
  (p) => ({ 'data-variant': p.variant ?? 'default', 'data-align': p.align ?? 'start' }),
)

export const BubbleContent = part<PartProps>(
  'bubble-content',
  [],
  () =>
    'w-fit overflow-hidden rounded-xl border border-transparent px-3 py-2 text-sm leading-relaxed break-words transition-colors [button&]:text-left [a&]:text-left focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none',
)

export const BubbleReactions = part<
  PartProps & { side?: BubbleReactionsVariants['side']; align?: BubbleReactionsVariants['align'] }
>(
  'bubble-reactions',
  ['side', 'align'],
  (p) => bubbleReactionsVariants({ side: p.side ?? 'bottom', align: p.align ?? 'end' }),
  (p) => ({ 'data-side': p.side ?? 'bottom', 'data-align': p.align ?? 'end' }),
)
