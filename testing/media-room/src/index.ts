export { DEFAULT_CONFIG, DEV_API_KEY, DEV_API_SECRET, type MediaRoomConfig } from './config.ts'
export { startMediaRoom, type MediaRoom } from './server.ts'
