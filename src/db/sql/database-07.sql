-- Revision metadata of census rows, for the server synchronisation.
ALTER TABLE census ADD COLUMN uuid TEXT;
ALTER TABLE census ADD COLUMN rev TEXT;
ALTER TABLE census ADD COLUMN author TEXT;
ALTER TABLE census ADD COLUMN seq INTEGER;
ALTER TABLE census ADD COLUMN is_rev_dirty INTEGER;

CREATE TABLE last_subject_seq (
id INTEGER PRIMARY KEY AUTOINCREMENT,
user_id TEXT,
subject TEXT,
last_update DATE,
seq INTEGER,
operation INTEGER,
DB_UUID TEXT
);

CREATE TABLE database_sequence (
value INTEGER,
UUID TEXT
);
INSERT INTO database_sequence (value) VALUES (0);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (7);
