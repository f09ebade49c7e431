-- A conversation's page, its newest message and its messages since a time
-- are read by the conversation and then by time, with the id (the last
-- column of every index) after it: a page is one range of this index and its
-- LIMIT stops the read at the page, however long a peer made the
-- conversation. It answers every question by conversation the index of the
-- conversation alone answered.
CREATE INDEX message_conversation_page_idx ON message (conversation_id, timestamp);
DROP INDEX IF EXISTS message_conversation_id_idx;
-- The oldest unread message before the loaded page, in the same order.
DROP INDEX IF EXISTS message_unread_conversation_idx;
CREATE INDEX message_unread_conversation_idx ON message (conversation_id, timestamp)
WHERE deleted = 0 AND read_at = 0;
-- The user's own messages copied from another device owe nobody an opened
-- status, yet they were stored as if they did and stayed in the index of the
-- opened statuses to tell for good, where every run of the resend loop read
-- and passed over them. Only a message that was read and is not deleted can
-- owe one.
UPDATE message SET opened_sent = 1 WHERE opened_sent = 0 AND from_user_id = '{my_kivo_id}';
DROP INDEX IF EXISTS message_opened_owed_idx;
CREATE INDEX message_opened_owed_idx ON message (opened_sent)
WHERE opened_sent = 0 AND read_at != 0 AND deleted = 0;
-- The retention finds the old messages by their age. The index of the
-- archive flag, which nearly every message shares unset, made it read the
-- whole history even when nothing was old; only the messages still owed to
-- the archive servers stay in an index of it.
CREATE INDEX message_age_idx ON message (last_sent_at);
DROP INDEX IF EXISTS message_is_rev_dirty_idx;
CREATE INDEX message_archive_owed_idx ON message (from_user_id) WHERE is_rev_dirty = 1;
-- So are the chat messages kept while they wait, by the time they were kept.
CREATE INDEX encrypted_sip_message_timestamp_idx ON encrypted_sip_message (timestamp);
-- A read time never written is neither read nor unread, but "Mark all read"
-- sets it: found here rather than by reading every message.
CREATE INDEX message_read_unknown_idx ON message (read_at) WHERE read_at IS NULL;
-- The conversations the retention's sweep is owed a look at: one that was
-- made (it may stay empty), lost a message, had a message marked deleted or
-- moved, came back from deleted, or went (its messages may be left without
-- it). The sweep reads and clears this list, so when nothing changed it
-- costs nothing rather than a visit to every conversation. Every
-- conversation there is, and every one the messages name, is owed the first
-- sweep, as before.
CREATE TABLE conversation_sweep_owed (conversation_id INTEGER PRIMARY KEY);
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) SELECT id FROM conversation;
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id)
SELECT DISTINCT conversation_id FROM message WHERE conversation_id IS NOT NULL;

CREATE TRIGGER conversation_ai_sweep AFTER INSERT ON conversation
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (new.id);
END;

CREATE TRIGGER conversation_ad_sweep AFTER DELETE ON conversation
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (old.id);
END;

CREATE TRIGGER conversation_au_sweep AFTER UPDATE OF id, status ON conversation
WHEN old.id IS NOT new.id OR (new.status != 2 AND old.status IS NOT new.status)
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (old.id);
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (new.id);
END;

CREATE TRIGGER message_ai_sweep AFTER INSERT ON message
WHEN new.conversation_id IS NOT NULL
AND NOT EXISTS (SELECT 1 FROM conversation WHERE conversation.id = new.conversation_id)
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (new.conversation_id);
END;

CREATE TRIGGER message_ad_sweep AFTER DELETE ON message
WHEN old.conversation_id IS NOT NULL
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id) VALUES (old.conversation_id);
END;

CREATE TRIGGER message_au_sweep AFTER UPDATE OF conversation_id, deleted ON message
WHEN old.conversation_id IS NOT new.conversation_id OR (old.deleted = 0 AND new.deleted IS NOT 0)
BEGIN
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id)
SELECT old.conversation_id WHERE old.conversation_id IS NOT NULL;
INSERT OR IGNORE INTO conversation_sweep_owed (conversation_id)
SELECT new.conversation_id WHERE new.conversation_id IS NOT NULL;
END;
