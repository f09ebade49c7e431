ALTER TABLE message ADD COLUMN priority INTEGER DEFAULT 0;
CREATE INDEX message_priority_idx ON message (priority);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (21);
