/*
 * Supplies SQL text as compile-time strings: two single-statement bookkeeping tables and one
 * script of many statements that builds a cache of conversations, messages, attachments and
 * reactions. Nothing here runs the SQL; the including code hands it to a database. Every statement
 * says IF NOT EXISTS, so a repeated run keeps existing tables and rows, but it also leaves a table
 * with older columns as it is.
 */
#pragma once
// The page's bookkeeping tables and its first migration (the chat cache), as the page sends them.

namespace kavro::plugins::testing {

// The primary key allows one row per key, so changing a stored value takes an update or upsert; a
// plain second insert of the key fails.
inline constexpr const char* kCreateSchemaMeta =
    "CREATE TABLE IF NOT EXISTS _schema_meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
// With the version as primary key, recording version 1 twice is a conflict, not a second row. The
// two literals join into one string, so the blank after NOT at the end of the first is needed.
inline constexpr const char* kCreateMigrations =
    "CREATE TABLE IF NOT EXISTS _migrations (version INTEGER PRIMARY KEY, applied_at TEXT NOT "
    "NULL)";

// Needs a call that runs a whole script, since it holds several statements. Parents come before
// the tables that refer to them. Where foreign keys are enforced, deleting a conversation deletes
// its messages, and through them their attachments and reactions. A reaction row stands for one
// emoji on one message: three users with the same emoji share a row with count 3. reply_to_id has
// no foreign key, so a reply can quote a message that is not stored.
inline constexpr const char* kChatCacheMigration = R"sql(
CREATE TABLE IF NOT EXISTS conversations (
  id INTEGER PRIMARY KEY, type TEXT NOT NULL, name TEXT, peer_user_id TEXT,
  unread_count INTEGER NOT NULL DEFAULT 0, is_pinned INTEGER NOT NULL DEFAULT 0, pin_order INTEGER,
  is_muted INTEGER NOT NULL DEFAULT 0, last_message_at TEXT, last_message_preview TEXT,
  last_message_photo_count INTEGER NOT NULL DEFAULT 0, last_message_video_count INTEGER NOT NULL DEFAULT 0,
  last_message_voice_count INTEGER NOT NULL DEFAULT 0, last_message_file_count INTEGER NOT NULL DEFAULT 0,
  last_message_sender_id TEXT, last_message_status TEXT, last_message_is_reply INTEGER NOT NULL DEFAULT 0,
  last_message_id INTEGER, last_message_type TEXT DEFAULT 'text',
  last_message_read_by_others INTEGER NOT NULL DEFAULT 0, last_message_is_listened INTEGER NOT NULL DEFAULT 0,
  history_revision INTEGER NOT NULL DEFAULT 0, messages_synced_revision INTEGER, community_id TEXT,
  channel_id TEXT, created_at TEXT NOT NULL, updated_at TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS idx_conversations_type ON conversations(type);
CREATE INDEX IF NOT EXISTS idx_conversations_list ON conversations(is_pinned DESC, last_message_at DESC);
CREATE TABLE IF NOT EXISTS messages (
  id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL, sender_id TEXT NOT NULL, sender_name TEXT,
  type TEXT NOT NULL DEFAULT 'text', content TEXT, status TEXT NOT NULL DEFAULT 'sent',
  is_edited INTEGER NOT NULL DEFAULT 0, is_forwarded INTEGER NOT NULL DEFAULT 0, forwarded_from_id TEXT,
  forwarded_from_name TEXT, created_at TEXT NOT NULL, client_message_id TEXT, duration_seconds REAL,
  waveform_peaks TEXT, transcript TEXT, media_size INTEGER, is_listened INTEGER NOT NULL DEFAULT 0,
  reply_to_id INTEGER, reply_to_sender_id TEXT, reply_to_sender_name TEXT, reply_to_body TEXT,
  reply_to_type TEXT, reply_to_has_attachments INTEGER NOT NULL DEFAULT 0, reply_to_attachment_type TEXT,
  reply_to_attachment_thumbnail TEXT, link_preview_url TEXT, link_preview_domain TEXT,
  link_preview_title TEXT, link_preview_description TEXT, link_preview_image TEXT,
  FOREIGN KEY (conversation_id) REFERENCES conversations(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS idx_messages_conversation_id ON messages(conversation_id);
CREATE INDEX IF NOT EXISTS idx_messages_created_at ON messages(conversation_id, created_at);
CREATE INDEX IF NOT EXISTS idx_messages_client_message_id ON messages(client_message_id);
CREATE TABLE IF NOT EXISTS message_attachments (
  id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL, media_id TEXT NOT NULL,
  type TEXT NOT NULL DEFAULT 'file', file_name TEXT, mime_type TEXT, file_size INTEGER, width INTEGER,
  height INTEGER, duration_seconds REAL, thumbnail_media_id TEXT, is_video_circle INTEGER NOT NULL DEFAULT 0,
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS idx_attachments_message_id ON message_attachments(message_id);
CREATE TABLE IF NOT EXISTS message_reactions (
  message_id INTEGER NOT NULL, emoji TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 0,
  self INTEGER NOT NULL DEFAULT 0, user_ids TEXT NOT NULL DEFAULT '[]',
  PRIMARY KEY (message_id, emoji),
  FOREIGN KEY (message_id) REFERENCES messages(id) ON DELETE CASCADE);
CREATE INDEX IF NOT EXISTS idx_reactions_message_id ON message_reactions(message_id);
)sql";

}  // namespace kavro::plugins::testing
