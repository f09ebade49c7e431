ALTER TABLE message ADD COLUMN payload TEXT;
ALTER TABLE message ADD COLUMN response_to_message_uuid TEXT;
CREATE INDEX message_response_to_message_uuid_idx ON message (response_to_message_uuid);
