ALTER TABLE facility ADD COLUMN npi CHAR(50);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (3);
