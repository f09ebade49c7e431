ALTER TABLE message ADD COLUMN call_id TEXT;

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (13);
