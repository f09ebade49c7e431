-- A conversation now names its contact itself instead of listing legs.
-- Ids are kept, because messages refer to their conversation by id, so a
-- conversation with several legs takes the contact of its first leg.
-- Conversations without any leg have no contact and are not carried over.
CREATE TABLE conversation_rebuild (
id INTEGER PRIMARY KEY AUTOINCREMENT,
subject TEXT,
created_at DATETIME NOT NULL,
last_updated DATETIME NOT NULL,
status INTEGER DEFAULT 0,
contact_kivo_id VARCHAR(10) NOT NULL
);
INSERT INTO conversation_rebuild (id, subject, created_at, last_updated, status, contact_kivo_id)
SELECT c.id, c.subject, c.created_at, c.last_updated, c.status, l.user_id
FROM conversation c JOIN conversation_leg l ON l.conversation_id = c.id
WHERE l.id = (SELECT MIN(first_leg.id) FROM conversation_leg first_leg
WHERE first_leg.conversation_id = c.id);
-- Ids of conversations left behind are never handed out again: messages may
-- still carry them.
DELETE FROM sqlite_sequence WHERE name = 'conversation_rebuild';
INSERT INTO sqlite_sequence (name, seq)
SELECT 'conversation_rebuild', seq FROM sqlite_sequence WHERE name = 'conversation';
DROP TABLE conversation;
DROP TABLE conversation_leg;
ALTER TABLE conversation_rebuild RENAME TO conversation;

CREATE INDEX conversation_subject_idx ON conversation (subject);
CREATE INDEX conversation_last_updated_idx ON conversation (last_updated);
CREATE INDEX conversation_status_idx ON conversation (status);
CREATE INDEX conversation_contact_kivo_id_idx ON conversation (contact_kivo_id);
