-- The column name invated_at is part of the file format.
CREATE TABLE invitation (
uuid TEXT NOT NULL,
url TEXT,
invated_at DATETIME,
status INTEGER,
first_name TEXT,
last_name TEXT,
email TEXT,
mobile TEXT
);

ALTER TABLE conversation ADD COLUMN status INTEGER DEFAULT 0;

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (16);
