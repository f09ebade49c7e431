ALTER TABLE kivo_group ADD COLUMN private_key TEXT;
ALTER TABLE kivo_group ADD COLUMN public_key TEXT;
