-- The directory is now keyed by kivo id and fetched from the server again,
-- so the tables keyed by e-mail address are dropped.
DROP TABLE IF EXISTS buddylist;
DROP TABLE IF EXISTS user_sip_config;
DROP TABLE IF EXISTS kivo_user;
DROP TABLE IF EXISTS kivo_group;
DROP TABLE IF EXISTS user_group;

-- Messages and legs of the earlier format are set aside, not converted.
-- The copies are dropped after login once they are empty.
ALTER TABLE message RENAME TO message_db14;
CREATE TABLE message (
id INTEGER PRIMARY KEY AUTOINCREMENT,
conversation_id INTEGER,
from_user_id TEXT,
to_user_id TEXT,
message TEXT,
uuid TEXT,
ack_required INTEGER,
timestamp DATETIME,
delivery_status INTEGER,
failed_attempts INTEGER,
last_sent_at DATETIME,
ack_received_at DATETIME,
received_at DATETIME,
read_at DATETIME,
ack_sent_at DATETIME,
rev TEXT,
author TEXT,
seq TEXT,
is_rev_dirty INTEGER,
local_created_time DATE DEFAULT (datetime('now','localtime')),
call_id TEXT,
has_attachment INTEGER,
CONSTRAINT conversation_id_fk FOREIGN KEY (conversation_id) REFERENCES conversation(id)
);

ALTER TABLE conversation_leg RENAME TO conversation_leg_db14;
CREATE TABLE conversation_leg (
id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
conversation_id INTEGER NOT NULL,
user_id TEXT NOT NULL,
joined_at DATETIME NOT NULL,
left_at DATETIME
);

CREATE TABLE kivo_user (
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
sip_uri TEXT,
npi TEXT,
taxonomy_code TEXT,
status TEXT,
public_key TEXT
);

CREATE TABLE kivo_group (
kivo_id VARCHAR(10) NOT NULL PRIMARY KEY,
parent_kivo_id VARCHAR(10),
name TEXT,
address TEXT,
city TEXT,
state TEXT,
zip TEXT,
phone TEXT,
fax TEXT,
sip_uri TEXT,
npi TEXT,
taxonomy_code TEXT,
acronym TEXT
);

CREATE TABLE user_group (
user_kivo_id VARCHAR(10) NOT NULL REFERENCES kivo_user(kivo_id),
group_kivo_id VARCHAR(10) NOT NULL REFERENCES kivo_group(kivo_id),
access_type TEXT
);

CREATE TABLE message_status_log (
message_id INTEGER,
timestamp DATETIME,
status INTEGER
);
CREATE INDEX message_status_log_message_id_idx ON message_status_log (message_id);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (15);
