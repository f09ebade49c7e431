-- Events shown inside a conversation (participants added or removed), with
-- the user who caused them; the time is text in the database's date-time form.
CREATE TABLE conversation_event (
id INTEGER PRIMARY KEY AUTOINCREMENT,
conversation_id INTEGER NOT NULL REFERENCES conversation(id),
type INTEGER NOT NULL DEFAULT 0,
originator_kivo_id TEXT,
payload TEXT,
timestamp TEXT
);
CREATE INDEX conversation_event_conversation_id_idx ON conversation_event (conversation_id);

-- Status log entries are addressed by their row id, and VACUUM may renumber
-- the implicit row id of a table without an INTEGER PRIMARY KEY. The table is
-- rebuilt with one, each entry keeping the id it had, and AUTOINCREMENT so
-- that the id of a deleted entry never names another one.
CREATE TABLE message_status_log_rebuild (
id INTEGER PRIMARY KEY AUTOINCREMENT,
message_id INTEGER,
timestamp DATETIME,
status INTEGER,
kivo_id VARCHAR(10),
status_text TEXT
);
INSERT INTO message_status_log_rebuild (id, message_id, timestamp, status, kivo_id, status_text)
SELECT rowid, message_id, timestamp, status, kivo_id, status_text FROM message_status_log ORDER BY rowid;
DROP TABLE message_status_log;
ALTER TABLE message_status_log_rebuild RENAME TO message_status_log;
CREATE INDEX message_status_log_message_id_idx ON message_status_log (message_id);

-- The roster's unread counts and the conversation search's newest message
-- per conversation read only these rows; without them the planner takes the
-- index of a flag that nearly every message shares and reads every message.
CREATE INDEX message_unread_conversation_idx ON message (conversation_id) WHERE deleted = 0 AND read_at = 0;
CREATE INDEX message_shown_conversation_idx ON message (conversation_id)
WHERE deleted = 0 AND recall_status = 0 AND type = 0;
