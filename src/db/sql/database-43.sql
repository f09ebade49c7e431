ALTER TABLE kivo_group ADD COLUMN can_broadcast INTEGER;
ALTER TABLE kivo_group ADD COLUMN can_message INTEGER;
-- This release stored the broadcast flag as the words 'false' and 'true'.
ALTER TABLE conversation ADD COLUMN is_broadcast INTEGER;
UPDATE conversation SET is_broadcast = 'false';
ALTER TABLE encrypted_sip_message ADD COLUMN extra_headers BLOB;
ALTER TABLE encrypted_sip_message ADD COLUMN mime TEXT;
