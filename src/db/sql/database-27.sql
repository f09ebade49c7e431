ALTER TABLE kivo_user ADD COLUMN presence_message TEXT;
ALTER TABLE kivo_user ADD COLUMN presence_status INTEGER;
ALTER TABLE kivo_user ADD COLUMN forwarding_kivo_id VARCHAR(10);
