-- Addresses and keys of every contact move to one table.
CREATE TABLE sip_contact (
contact_kivo_id VARCHAR(10) NOT NULL PRIMARY KEY,
sip_uri TEXT,
private_key TEXT,
public_key TEXT,
type INTEGER
);
CREATE INDEX sip_contact_sip_uri_idx ON sip_contact (sip_uri);

-- A kivo id names one contact only. Should two tables hold the same id, the
-- first row is kept rather than failing the whole upgrade.
INSERT OR IGNORE INTO sip_contact (contact_kivo_id, sip_uri, private_key, public_key, type)
SELECT kivo_id, sip_uri, NULL, public_key, 1 FROM kivo_user;
INSERT OR IGNORE INTO sip_contact (contact_kivo_id, sip_uri, private_key, public_key, type)
SELECT kivo_id, sip_uri, private_key, public_key, 2 FROM kivo_group;
INSERT OR IGNORE INTO sip_contact (contact_kivo_id, sip_uri, private_key, public_key, type)
SELECT kivo_id, sip_uri, private_key, public_key, 3 FROM multiparty WHERE kivo_id IS NOT NULL;

-- kivo_user and kivo_group are rebuilt without those columns. The new table is
-- renamed into place after the old one is dropped: renaming the old table
-- instead would make SQLite rewrite the references of user_group,
-- group_kivostor and message_kivostor_status to the old name.
CREATE TABLE kivo_user_rebuild (
kivo_id VARCHAR(10) NOT NULL PRIMARY KEY,
email TEXT NOT NULL,
first_name TEXT,
middle_name TEXT,
last_name TEXT,
profession TEXT,
credentials TEXT,
address TEXT,
city TEXT,
state TEXT,
zip TEXT,
mobile TEXT,
phone TEXT,
fax TEXT,
npi TEXT,
taxonomy_code TEXT,
status TEXT,
display_name TEXT,
favourite INTEGER,
avatar_url TEXT
);
INSERT INTO kivo_user_rebuild (kivo_id, email, first_name, middle_name, last_name, profession,
credentials, address, city, state, zip, mobile, phone, fax, npi, taxonomy_code, status,
display_name, favourite, avatar_url)
SELECT kivo_id, email, first_name, middle_name, last_name, profession,
credentials, address, city, state, zip, mobile, phone, fax, npi, taxonomy_code, status,
display_name, favourite, avatar_url FROM kivo_user;
DROP TABLE kivo_user;
ALTER TABLE kivo_user_rebuild RENAME TO kivo_user;
CREATE INDEX kivo_user_email_idx ON kivo_user (email);
CREATE INDEX kivo_user_status_idx ON kivo_user (status);

CREATE TABLE kivo_group_rebuild (
kivo_id VARCHAR(10) NOT NULL PRIMARY KEY,
parent_kivo_id VARCHAR(10),
name TEXT,
address TEXT,
city TEXT,
state TEXT,
zip TEXT,
phone TEXT,
fax TEXT,
npi TEXT,
taxonomy_code TEXT,
acronym TEXT
);
INSERT INTO kivo_group_rebuild (kivo_id, parent_kivo_id, name, address, city, state, zip, phone,
fax, npi, taxonomy_code, acronym)
SELECT kivo_id, parent_kivo_id, name, address, city, state, zip, phone,
fax, npi, taxonomy_code, acronym FROM kivo_group;
DROP TABLE kivo_group;
ALTER TABLE kivo_group_rebuild RENAME TO kivo_group;

-- Nothing refers to multiparty, so it is simply rebuilt from a query.
ALTER TABLE multiparty RENAME TO multiparty_db25;
CREATE TABLE multiparty AS SELECT kivo_id, name, participants, is_owner FROM multiparty_db25;
DROP TABLE multiparty_db25;
