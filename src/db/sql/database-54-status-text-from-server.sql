ALTER TABLE message_status_log ADD COLUMN status_text TEXT;
