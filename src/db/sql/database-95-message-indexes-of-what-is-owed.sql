-- Without statistics SQLite takes any equality on an index for a few rows,
-- and chose the index of a flag that nearly every message shares (not
-- deleted, read, not acknowledged, nothing owed) for the questions of every
-- send, count and deletion: each read the whole history. Only the messages a
-- question is about go into these indexes: the deletions, recalls, opened
-- statuses and acknowledgements still to be told, the messages still owed to
-- their recipients, the urgent messages not yet acknowledged. The unread ones
-- have theirs (message_unread_conversation_idx).
DROP INDEX IF EXISTS message_deleted_idx;
DROP INDEX IF EXISTS message_read_at_idx;
DROP INDEX IF EXISTS message_ack_sent_at_idx;
DROP INDEX IF EXISTS message_ack_sent_to_server_at_idx;
DROP INDEX IF EXISTS message_opened_sent_idx;
DROP INDEX IF EXISTS message_recall_status_idx;
CREATE INDEX message_deletion_owed_idx ON message (deleted) WHERE deleted = 1;
CREATE INDEX message_recall_owed_idx ON message (recall_status) WHERE recall_status = 1;
CREATE INDEX message_opened_owed_idx ON message (opened_sent) WHERE opened_sent = 0;
CREATE INDEX message_ack_owed_idx ON message (ack_required)
WHERE ack_required = 1 AND ack_sent_at != 0 AND ack_sent_to_server_at = 0 AND deleted = 0;
CREATE INDEX message_undelivered_idx ON message (from_user_id)
WHERE delivery_status / 100 != 2 AND deleted = 0;
-- A new message waits behind the earlier ones to its recipient that failed
-- and are still owed: asked on every send, of this recipient's only.
CREATE INDEX message_failed_undelivered_idx ON message (to_user_id, from_user_id)
WHERE delivery_status / 100 != 2 AND failed_attempts != 0 AND deleted = 0;
CREATE INDEX message_urgent_unacknowledged_idx ON message (from_user_id, timestamp)
WHERE priority = 3 AND ack_sent_at = 0 AND deleted = 0;

-- Whether any attachment row still names a file, asked for each file of a
-- deleted conversation.
CREATE INDEX message_attachment_local_path_idx ON message_attachment (local_path);
