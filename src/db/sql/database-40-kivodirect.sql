-- The gateway also takes messages over its REST interface, where there is no
-- mailbox, so the account columns become optional.
ALTER TABLE message_kivodirect_origin RENAME TO message_kivodirect_origin_db35;
CREATE TABLE message_kivodirect_origin (
message_uuid TEXT NOT NULL,
interface_type INTEGER NOT NULL DEFAULT 0,
from_imap_account TEXT,
from_email TEXT,
from_api_key_hash TEXT,
rest_api_message_uuid TEXT,
sent_at DATETIME,
delivered_at DATETIME,
PRIMARY KEY (message_uuid),
FOREIGN KEY (message_uuid) REFERENCES message(uuid)
);
INSERT INTO message_kivodirect_origin (message_uuid, from_imap_account, from_email, sent_at, delivered_at)
SELECT message_uuid, from_imap_account, from_email, sent_at, delivered_at FROM message_kivodirect_origin_db35;
DROP TABLE message_kivodirect_origin_db35;
CREATE INDEX message_kivodirect_origin_message_uuid_idx ON message_kivodirect_origin (message_uuid);
CREATE INDEX message_kivodirect_origin_from_imap_account_idx ON message_kivodirect_origin (from_imap_account);
CREATE INDEX message_kivodirect_origin_from_email_idx ON message_kivodirect_origin (from_email);
CREATE INDEX message_kivodirect_origin_from_api_key_hash_idx ON message_kivodirect_origin (from_api_key_hash);
CREATE INDEX message_kivodirect_origin_rest_api_message_uuid_idx ON message_kivodirect_origin (rest_api_message_uuid);
CREATE INDEX message_kivodirect_origin_sent_at_idx ON message_kivodirect_origin (sent_at);
CREATE INDEX message_kivodirect_origin_delivered_at ON message_kivodirect_origin (delivered_at);

-- Last write of the version table: later versions live in PRAGMA user_version only.
DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (35);
