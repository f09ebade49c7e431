-- Origin of messages that the kivoDIRECT gateway sent on behalf of a mailbox.
CREATE TABLE message_kivodirect_origin (
message_uuid TEXT NOT NULL,
from_imap_account TEXT NOT NULL,
from_email TEXT NOT NULL,
sent_at DATETIME,
delivered_at DATETIME,
PRIMARY KEY (message_uuid),
FOREIGN KEY (message_uuid) REFERENCES message(uuid)
);
CREATE INDEX message_kivodirect_origin_message_uuid_idx ON message_kivodirect_origin (message_uuid);
CREATE INDEX message_kivodirect_origin_from_imap_account_idx ON message_kivodirect_origin (from_imap_account);
CREATE INDEX message_kivodirect_origin_from_email_idx ON message_kivodirect_origin (from_email);
CREATE INDEX message_kivodirect_origin_sent_at_idx ON message_kivodirect_origin (sent_at);
CREATE INDEX message_kivodirect_origin_delivered_at ON message_kivodirect_origin (delivered_at);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (29);
