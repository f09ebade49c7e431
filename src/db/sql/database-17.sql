ALTER TABLE kivo_user ADD COLUMN display_name TEXT;
UPDATE kivo_user SET display_name = first_name || ' ' || last_name;
ALTER TABLE kivo_user ADD COLUMN favourite INTEGER DEFAULT 0;

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (17);
