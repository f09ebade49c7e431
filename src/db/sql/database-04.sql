CREATE TABLE patient_entry_cache (
id INTEGER PRIMARY KEY AUTOINCREMENT,
physician_npi CHAR(10),
data TEXT
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (4);
