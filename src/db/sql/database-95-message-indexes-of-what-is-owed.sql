-- Without statistics SQLite takes any equality on an index for a few rows,
-- and chose the index of a flag that nearly every message shares (not
-- deleted, read, not acknowledged) for the questions of every send, count
-- and deletion: each read the whole history. Only the messages a question is
-- about go into these indexes: the deletions still to be told, the
-- messages still owed to their recipients, the urgent messages not yet
-- acknowledged. The unread ones have theirs (message_unread_conversation_idx).
DROP INDEX IF EXISTS message_deleted_idx;
DROP INDEX IF EXISTS message_read_at_idx;
DROP INDEX IF EXISTS message_ack_sent_at_idx;
CREATE INDEX message_deletion_owed_idx ON message (deleted) WHERE deleted = 1;
CREATE INDEX message_undelivered_idx ON message (from_user_id)
WHERE delivery_status / 100 != 2 AND deleted = 0;
CREATE INDEX message_urgent_unacknowledged_idx ON message (timestamp)
WHERE priority = 3 AND ack_sent_at = 0 AND deleted = 0;

-- Whether any attachment row still names a file, asked for each file of a
-- deleted conversation.
CREATE INDEX message_attachment_local_path_idx ON message_attachment (local_path);
