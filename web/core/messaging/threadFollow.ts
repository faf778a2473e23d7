// A view follows the conversation it shows: subscribed on the socket while shown. A conversation
// left unsubscribed may miss what is written meanwhile, so following it again catches its thread up.
import { messengerRealtime } from '../realtime/connectionManager'
import { catchUpThread, noteThreadLapsed } from './threadCatchUp'

export function followConversation(id: number): void {
  messengerRealtime.subscribeConversation(id)
  void catchUpThread(id)
}

export function unfollowConversation(id: number): void {
  messengerRealtime.unsubscribeConversation(id)
  noteThreadLapsed(id)
}
