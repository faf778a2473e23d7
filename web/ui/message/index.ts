export {
  Bubble,
  BubbleContent,
  BubbleReactions,
  Message,
  MessageAvatar,
  MessageContent,
  MessageFooter,
  MessageHeader,
} from './parts'
export {
  bubbleReactionsVariants,
  bubbleVariants,
  type BubbleReactionsVariants,
  type BubbleVariants,
} from './variants'
