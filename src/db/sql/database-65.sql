ALTER TABLE conversation ADD COLUMN broadcast_sender_kivo_id TEXT;
