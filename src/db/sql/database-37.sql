-- Existing messages count as opened already, so no late receipts are sent.
ALTER TABLE message ADD COLUMN opened_sent INTEGER;
CREATE INDEX message_opened_sent_idx ON message (opened_sent);
UPDATE message SET opened_sent = 1;
