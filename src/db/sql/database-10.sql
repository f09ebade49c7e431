DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (10);
