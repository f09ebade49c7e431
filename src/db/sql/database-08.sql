ALTER TABLE census ADD COLUMN last_pulled_date DATE;
UPDATE census SET last_pulled_date = last_updated;

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (8);
