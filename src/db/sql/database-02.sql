-- Placeholder release: the schema did not change.
DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (2);
