ALTER TABLE message ADD COLUMN status_text TEXT;
