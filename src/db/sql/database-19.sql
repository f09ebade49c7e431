-- Archive servers (kivoSTOR) of groups and the archive state of each message.
CREATE TABLE group_kivostor (
group_kivo_id VARCHAR(10) NOT NULL PRIMARY KEY REFERENCES kivo_group(kivo_id),
kivo_id VARCHAR(10) NOT NULL
);

CREATE TABLE message_kivostor_status (
message_id INTEGER NOT NULL REFERENCES message(id),
kivostor_kivo_id VARCHAR(10) NOT NULL REFERENCES kivo_user(kivo_id),
status INTEGER,
PRIMARY KEY (message_id, kivostor_kivo_id)
);
CREATE INDEX message_kivostor_status_message_id_idx ON message_kivostor_status (message_id);
CREATE INDEX message_kivostor_status_kivostor_kivo_id_idx ON message_kivostor_status (kivostor_kivo_id);
CREATE INDEX message_kivostor_status_status_idx ON message_kivostor_status (status);

CREATE INDEX user_group_user_kivo_id_idx ON user_group (user_kivo_id);
CREATE INDEX user_group_group_kivo_id_idx ON user_group (group_kivo_id);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (19);
