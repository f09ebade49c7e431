-- SQLite never chooses these for any statement of the program: nothing looks
-- messages up or sorts them by sender, recipient, time, priority or the
-- acknowledgement flags alone (the conversation, uuid and status indexes
-- serve those statements). Every new message still wrote a page of each.
DROP INDEX IF EXISTS message_ack_required_idx;
DROP INDEX IF EXISTS message_acks_idx;
DROP INDEX IF EXISTS message_from_user_id_idx;
DROP INDEX IF EXISTS message_priority_idx;
DROP INDEX IF EXISTS message_timestamp_idx;
DROP INDEX IF EXISTS message_to_user_id_idx;
