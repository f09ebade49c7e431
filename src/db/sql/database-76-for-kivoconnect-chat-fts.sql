-- Full-text search over message texts and conversation subjects.
--
-- The indexes are external-content FTS5 tables: removing an entry needs the
-- exact text that was indexed, so the index must always hold precisely the
-- searchable rows with their current text. A message is searchable while it
-- is neither deleted nor recalled, a conversation while its status is 0. The
-- triggers keep that rule on every insert, delete and update, a text edit
-- included: the old entry goes and the new one comes in, and a row whose flag
-- returns to 0 is indexed again.
CREATE VIRTUAL TABLE chat_message_fts USING fts5(message, content=message, content_rowid=id);
CREATE VIRTUAL TABLE conversation_fts USING fts5(subject, content=conversation, content_rowid=id);

CREATE TRIGGER message_ai_fts AFTER INSERT ON message
WHEN IFNULL(new.deleted, 0) = 0 AND IFNULL(new.recall_status, 0) = 0
BEGIN
INSERT INTO chat_message_fts (rowid, message) VALUES (new.id, new.message);
END;

CREATE TRIGGER message_ad_fts AFTER DELETE ON message
WHEN IFNULL(old.deleted, 0) = 0 AND IFNULL(old.recall_status, 0) = 0
BEGIN
INSERT INTO chat_message_fts (chat_message_fts, rowid, message) VALUES ('delete', old.id, old.message);
END;

CREATE TRIGGER message_au_fts AFTER UPDATE ON message
WHEN old.id IS NOT new.id OR old.message IS NOT new.message
OR (IFNULL(old.deleted, 0) = 0 AND IFNULL(old.recall_status, 0) = 0)
<> (IFNULL(new.deleted, 0) = 0 AND IFNULL(new.recall_status, 0) = 0)
BEGIN
INSERT INTO chat_message_fts (chat_message_fts, rowid, message)
SELECT 'delete', old.id, old.message
WHERE IFNULL(old.deleted, 0) = 0 AND IFNULL(old.recall_status, 0) = 0;
INSERT INTO chat_message_fts (rowid, message)
SELECT new.id, new.message
WHERE IFNULL(new.deleted, 0) = 0 AND IFNULL(new.recall_status, 0) = 0;
END;

CREATE TRIGGER conversation_ai_fts AFTER INSERT ON conversation
WHEN IFNULL(new.status, 0) = 0
BEGIN
INSERT INTO conversation_fts (rowid, subject) VALUES (new.id, new.subject);
END;

CREATE TRIGGER conversation_ad_fts AFTER DELETE ON conversation
WHEN IFNULL(old.status, 0) = 0
BEGIN
INSERT INTO conversation_fts (conversation_fts, rowid, subject) VALUES ('delete', old.id, old.subject);
END;

CREATE TRIGGER conversation_au_fts AFTER UPDATE ON conversation
WHEN old.id IS NOT new.id OR old.subject IS NOT new.subject
OR (IFNULL(old.status, 0) = 0) <> (IFNULL(new.status, 0) = 0)
BEGIN
INSERT INTO conversation_fts (conversation_fts, rowid, subject)
SELECT 'delete', old.id, old.subject
WHERE IFNULL(old.status, 0) = 0;
INSERT INTO conversation_fts (rowid, subject)
SELECT new.id, new.subject
WHERE IFNULL(new.status, 0) = 0;
END;

INSERT INTO chat_message_fts (rowid, message)
SELECT id, message FROM message
WHERE IFNULL(deleted, 0) = 0 AND IFNULL(recall_status, 0) = 0;
INSERT INTO conversation_fts (rowid, subject)
SELECT id, subject FROM conversation
WHERE IFNULL(status, 0) = 0;
