-- Directory keyed by e-mail address and group guid.
CREATE TABLE kivo_user (
email TEXT NOT NULL PRIMARY KEY,
first_name TEXT,
last_name TEXT,
sip_uri TEXT,
public_key TEXT,
status TEXT
);

CREATE TABLE kivo_group (
guid TEXT NOT NULL PRIMARY KEY,
name TEXT,
sip_uri TEXT,
public_key TEXT
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (12);
