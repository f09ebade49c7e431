ALTER TABLE kivo_user ADD COLUMN last_update_reason TEXT;
