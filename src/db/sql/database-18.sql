ALTER TABLE kivo_user ADD COLUMN avatar_url TEXT;

CREATE INDEX message_timestamp_idx ON message (timestamp);
CREATE INDEX message_conversation_id_idx ON message (conversation_id);
CREATE INDEX message_from_user_id_idx ON message (from_user_id);
CREATE INDEX message_uuid_idx ON message (uuid);
CREATE INDEX message_is_rev_dirty_idx ON message (is_rev_dirty);
CREATE INDEX message_read_at_idx ON message (read_at);
CREATE INDEX message_call_id_idx ON message (call_id);
CREATE INDEX message_delivery_status_idx ON message (delivery_status);
CREATE INDEX message_to_user_id_idx ON message (to_user_id);
CREATE INDEX message_acks_idx ON message (ack_required, ack_received_at, ack_sent_at);

CREATE INDEX conversation_status_idx ON conversation (status);
CREATE INDEX conversation_last_updated_idx ON conversation (last_updated);
CREATE INDEX conversation_subject_idx ON conversation (subject);

CREATE INDEX conversation_leg_conversation_id_idx ON conversation_leg (conversation_id);
CREATE INDEX conversation_leg_user_id_idx ON conversation_leg (user_id);

CREATE INDEX kivo_user_status_idx ON kivo_user (status);
CREATE INDEX kivo_user_email_idx ON kivo_user (email);
CREATE INDEX kivo_user_sip_uri_idx ON kivo_user (sip_uri);

CREATE INDEX message_attachment_status_idx ON message_attachment (status);
CREATE INDEX message_attachment_decrypted_path_idx ON message_attachment (decrypted_path);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (18);
