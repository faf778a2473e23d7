// A view follows the conversation it shows: subscribed on the socket while shown. A conversation
// left unsubscribed may miss what is written meanwhile, so following it again catches its thread up.
import { messengerRealtime } from '../realtime/connectionManager'
import { catchUpThread, noteThreadLapsed } from './threadCatchUp'

export function followConversation(id: number): void {
  messengerRealtime.subscribeConversation(id)
  // On an open socket the catch-up waits until the service has taken the subscription (see
  // threadCatchUp.ts), so that one request covers the gap; without a socket it goes now.
  if (messengerRealtime.getState() !== 'connected') void catchUpThread(id)
}

export function unfollowConversation(id: number): void {
  messengerRealtime.unsubscribeConversation(id)
  noteThreadLapsed(id)
}
