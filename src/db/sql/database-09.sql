CREATE TABLE nurse (
id INTEGER PRIMARY KEY AUTOINCREMENT,
npi TEXT,
name TEXT,
email TEXT,
facility_npi TEXT,
taxonomy_code TEXT,
group_id INTEGER,
phone TEXT,
mobile TEXT,
fax TEXT
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (9);
