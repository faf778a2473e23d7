// The schema of the local cache "app.db". Every statement is idempotent, so a migration that was
// cut off half-way is simply run again on the next start.

export interface Migration {
  version: number
  description: string
  statements: string[]
}

export const FORMAT_KEY = 'format'
export const FORMAT_VALUE = 'chat-cache-v1'

export const MIGRATIONS: Migration[] = [
  {
    version: 1,
    description: 'core_chat_cache',
    statements: [
      `CREATE TABLE IF NOT EXISTS conversations (
        id INTEGER PRIMARY KEY,
        type TEXT NOT NULL,
        name TEXT,
        peer_user_id TEXT,
        unread_count INTEGER NOT NULL DEFAULT 0,
        is_pinned INTEGER NOT NULL DEFAULT 0,
        pin_order INTEGER,
        is_muted INTEGER NOT NULL DEFAULT 0,
        last_message_at TEXT,
        last_message_preview TEXT,
        last_message_photo_count INTEGER NOT NULL DEFAULT 0,
        last_message_video_count INTEGER NOT NULL DEFAULT 0,
        last_message_voice_count INTEGER NOT NULL DEFAULT 0,
        last_message_file_count INTEGER NOT NULL DEFAULT 0,
        last_message_sender_id TEXT,
        last_message_status TEXT,
        last_message_is_reply INTEGER NOT NULL DEFAULT 0,
        last_message_id INTEGER,
        last_message_type TEXT DEFAULT 'text',
        last_message_read_by_others INTEGER NOT NULL DEFAULT 0,
        last_message_is_listened INTEGER NOT NULL DEFAULT 0,
        history_revision INTEGER NOT NULL DEFAULT 0,
        messages_synced_revision INTEGER,
        community_id TEXT,
        channel_id TEXT,
        created_at TEXT NOT NULL,
        updated_at TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_conversations_type ON conversations(type)',
      'CREATE INDEX IF NOT EXISTS idx_conversations_list ON conversations(is_pinned DESC, last_message_at DESC)',
      `CREATE TABLE IF NOT EXISTS messages (
        id INTEGER PRIMARY KEY,
        conversation_id INTEGER NOT NULL,
        sender_id TEXT NOT NULL,
        sender_name TEXT,
        type TEXT NOT NULL DEFAULT 'text',
        content TEXT,
        status TEXT NOT NULL DEFAULT 'sent',
        is_edited INTEGER NOT NULL DEFAULT 0,
        is_forwarded INTEGER NOT NULL DEFAULT 0,
        forwarded_from_id TEXT,
        forwarded_from_name TEXT,
        created_at TEXT NOT NULL,
        client_message_id TEXT,
        duration_seconds REAL,
        waveform_peaks TEXT,
        transcript TEXT,
        media_size INTEGER,
        is_listened INTEGER NOT NULL DEFAULT 0,
        reply_to_id INTEGER,
        reply_to_sender_id TEXT,
        reply_to_sender_name TEXT,
        reply_to_body TEXT,
        reply_to_type TEXT,
        reply_to_has_attachments INTEGER NOT NULL DEFAULT 0,
        reply_to_attachment_type TEXT,
        reply_to_attachment_thumbnail TEXT,
        link_preview_url TEXT,
        link_preview_domain TEXT,
        link_preview_title TEXT,
        link_preview_description TEXT,
        link_preview_image TEXT,
        FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE
      )`,
      'CREATE INDEX IF NOT EXISTS idx_messages_conversation_id ON messages(conversation_id)',
      'CREATE INDEX IF NOT EXISTS idx_messages_created_at ON messages(conversation_id, created_at)',
      'CREATE INDEX IF NOT EXISTS idx_messages_client_message_id ON messages(client_message_id)',
      `CREATE TABLE IF NOT EXISTS message_attachments (
        id INTEGER PRIMARY KEY,
        message_id INTEGER NOT NULL,
        media_id TEXT NOT NULL,
        type TEXT NOT NULL DEFAULT 'file',
        file_name TEXT,
        mime_type TEXT,
        file_size INTEGER,
        width INTEGER,
        height INTEGER,
        duration_seconds REAL,
        thumbnail_media_id TEXT,
        is_video_circle INTEGER NOT NULL DEFAULT 0,
        FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
      )`,
      'CREATE INDEX IF NOT EXISTS idx_attachments_message_id ON message_attachments(message_id)',
      `CREATE TABLE IF NOT EXISTS message_reactions (
        message_id INTEGER NOT NULL,
        emoji TEXT NOT NULL,
        count INTEGER NOT NULL DEFAULT 0,
        self INTEGER NOT NULL DEFAULT 0,
        user_ids TEXT NOT NULL DEFAULT '[]',
        PRIMARY KEY (message_id, emoji),
        FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE
      )`,
      'CREATE INDEX IF NOT EXISTS idx_reactions_message_id ON message_reactions(message_id)',
    ],
  },
  {
    version: 2,
    description: 'users_profiles_contacts',
    statements: [
      `CREATE TABLE IF NOT EXISTS users (
        id TEXT PRIMARY KEY,
        phone TEXT,
        first_name TEXT,
        last_name TEXT,
        nickname TEXT,
        avatar_media_id TEXT,
        profile_completed INTEGER DEFAULT 0,
        profile_visibility TEXT,
        name_visibility TEXT,
        nickname_visibility TEXT,
        phone_visibility TEXT,
        dm_visibility TEXT,
        avatar_visibility TEXT,
        cover_visibility TEXT,
        has_password INTEGER DEFAULT 0
      )`,
      `CREATE TABLE IF NOT EXISTS user_profiles (
        user_id TEXT PRIMARY KEY,
        first_name TEXT,
        last_name TEXT,
        nickname TEXT,
        phone TEXT,
        avatar_media_id TEXT,
        profile_completed INTEGER DEFAULT 0,
        updated_at TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_user_profiles_updated_at ON user_profiles(updated_at)',
      `CREATE TABLE IF NOT EXISTS contacts (
        user_id TEXT PRIMARY KEY,
        relationship TEXT NOT NULL DEFAULT 'none',
        local_alias TEXT,
        request_id INTEGER
      )`,
    ],
  },
  {
    version: 3,
    description: 'communities',
    statements: [
      `CREATE TABLE IF NOT EXISTS communities (
        id TEXT PRIMARY KEY,
        name TEXT NOT NULL,
        description TEXT,
        icon_url TEXT,
        is_public INTEGER DEFAULT 1,
        owner_id TEXT,
        created_at TEXT
      )`,
      `CREATE TABLE IF NOT EXISTS categories (
        id TEXT PRIMARY KEY,
        community_id TEXT NOT NULL,
        name TEXT NOT NULL,
        position INTEGER DEFAULT 0,
        created_at TEXT
      )`,
      'CREATE INDEX IF NOT EXISTS idx_categories_community ON categories(community_id)',
      `CREATE TABLE IF NOT EXISTS channels (
        id TEXT PRIMARY KEY,
        community_id TEXT NOT NULL,
        type TEXT NOT NULL DEFAULT 'text',
        name TEXT NOT NULL,
        position INTEGER DEFAULT 0,
        category_id TEXT,
        created_at TEXT
      )`,
      'CREATE INDEX IF NOT EXISTS idx_channels_community ON channels(community_id)',
      'CREATE INDEX IF NOT EXISTS idx_channels_category ON channels(category_id)',
      `CREATE TABLE IF NOT EXISTS roles (
        id TEXT PRIMARY KEY,
        community_id TEXT NOT NULL,
        name TEXT NOT NULL,
        color INTEGER DEFAULT 0,
        position INTEGER DEFAULT 0,
        permissions INTEGER DEFAULT 0,
        is_everyone INTEGER DEFAULT 0,
        mentionable INTEGER DEFAULT 0,
        show_separately INTEGER DEFAULT 0,
        created_at TEXT
      )`,
      'CREATE INDEX IF NOT EXISTS idx_roles_community ON roles(community_id)',
      `CREATE TABLE IF NOT EXISTS members (
        community_id TEXT NOT NULL,
        user_id TEXT NOT NULL,
        role_ids TEXT,
        nickname TEXT,
        joined_at TEXT,
        PRIMARY KEY (community_id, user_id)
      )`,
      `CREATE TABLE IF NOT EXISTS channel_overrides (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        channel_id TEXT NOT NULL,
        role_id TEXT,
        user_id TEXT,
        allow INTEGER DEFAULT 0,
        deny INTEGER DEFAULT 0
      )`,
    ],
  },
  {
    version: 4,
    description: 'outbox',
    statements: [
      `CREATE TABLE IF NOT EXISTS outbox (
        id INTEGER PRIMARY KEY AUTOINCREMENT,
        operation TEXT NOT NULL,
        payload TEXT NOT NULL,
        created_at TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'pending',
        retry_count INTEGER DEFAULT 0,
        last_error TEXT
      )`,
      'CREATE INDEX IF NOT EXISTS idx_outbox_status ON outbox(status)',
      'CREATE INDEX IF NOT EXISTS idx_outbox_created ON outbox(created_at)',
    ],
  },
  {
    version: 5,
    description: 'media_cache_outbox_voice',
    statements: [
      `CREATE TABLE IF NOT EXISTS media_cache (
        media_id TEXT NOT NULL,
        kind TEXT NOT NULL DEFAULT 'full' CHECK(kind IN ('thumbnail','full')),
        local_path TEXT NOT NULL,
        mime_type TEXT,
        file_size INTEGER,
        cached_at TEXT NOT NULL,
        PRIMARY KEY (media_id, kind)
      )`,
      'CREATE INDEX IF NOT EXISTS idx_media_cache_cached_at ON media_cache(cached_at ASC)',
      'CREATE INDEX IF NOT EXISTS idx_media_cache_mime ON media_cache(mime_type)',
      `CREATE TABLE IF NOT EXISTS media_outbox (
        client_message_id TEXT PRIMARY KEY,
        message_temp_id INTEGER NOT NULL,
        conversation_id INTEGER NOT NULL,
        sender_id TEXT NOT NULL,
        sender_name TEXT,
        caption TEXT,
        reply_to_message_id INTEGER,
        message_type TEXT NOT NULL,
        files_json TEXT NOT NULL,
        status TEXT NOT NULL DEFAULT 'pending',
        created_at TEXT NOT NULL,
        last_error TEXT,
        retries INTEGER NOT NULL DEFAULT 0,
        duration_seconds REAL,
        waveform_peaks TEXT
      )`,
      'CREATE INDEX IF NOT EXISTS idx_media_outbox_pending ON media_outbox(status, created_at ASC)',
      `CREATE TABLE IF NOT EXISTS voice_cache (
        message_id INTEGER PRIMARY KEY,
        conversation_id INTEGER NOT NULL,
        local_path TEXT NOT NULL,
        mime_type TEXT,
        file_size INTEGER,
        cached_at TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_voice_cache_cached_at ON voice_cache(cached_at ASC)',
    ],
  },
  {
    version: 6,
    description: 'presence_voice_volumes',
    statements: [
      `CREATE TABLE IF NOT EXISTS user_presence (
        user_id TEXT PRIMARY KEY,
        is_online INTEGER NOT NULL DEFAULT 0,
        last_seen_at TEXT,
        updated_at TEXT NOT NULL
      )`,
      `CREATE TABLE IF NOT EXISTS user_voice_volumes (
        user_id TEXT PRIMARY KEY,
        volume INTEGER NOT NULL,
        updated_at TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_user_voice_volumes_updated_at ON user_voice_volumes(updated_at)',
      `CREATE TABLE IF NOT EXISTS user_screen_share_volumes (
        user_id TEXT PRIMARY KEY,
        volume INTEGER NOT NULL,
        updated_at TEXT NOT NULL
      )`,
      'CREATE INDEX IF NOT EXISTS idx_user_screen_share_volumes_updated_at ON user_screen_share_volumes(updated_at)',
    ],
  },
]

/** Emptied at sign-out, children before parents. */
export const CACHE_TABLES = [
  'message_attachments',
  'message_reactions',
  'messages',
  'conversations',
  'contacts',
  'channel_overrides',
  'members',
  'roles',
  'channels',
  'categories',
  'communities',
  'outbox',
  'media_cache',
  'media_outbox',
  'voice_cache',
  'users',
  'user_profiles',
  'user_presence',
  'user_voice_volumes',
  'user_screen_share_volumes',
]
