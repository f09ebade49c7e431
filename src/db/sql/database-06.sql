CREATE TABLE erroneous_hl7message (
id INTEGER PRIMARY KEY AUTOINCREMENT,
message BLOB,
error TEXT,
error_type_id TEXT,
sender TEXT,
received DATE
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (6);
