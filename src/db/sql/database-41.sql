ALTER TABLE conversation ADD COLUMN conversation_uuid TEXT;
CREATE INDEX conversation_conversation_uuid_idx ON conversation (conversation_uuid);
