ALTER TABLE message ADD COLUMN server_context TEXT;
