import { makeSpeech } from './speech.ts'
import { SPEECH_WAV } from './settings.ts'

export default async function globalSetup(): Promise<void> {
  await makeSpeech(SPEECH_WAV)
}
