ALTER TABLE message_attachment ADD COLUMN checksum TEXT;
