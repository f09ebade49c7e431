-- No statement of the program looks a message up by its Call-ID or by the
-- message it answers, yet every insert, and every status change that sets
-- the Call-ID, wrote a page of these two indexes.
DROP INDEX IF EXISTS message_call_id_idx;
DROP INDEX IF EXISTS message_response_to_message_uuid_idx;
