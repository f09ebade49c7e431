ALTER TABLE invitation ADD COLUMN kivo_id VARCHAR(10);
ALTER TABLE invitation ADD COLUMN avatar_url TEXT;
ALTER TABLE invitation ADD COLUMN profession TEXT;
ALTER TABLE invitation ADD COLUMN organization TEXT;
CREATE INDEX invitation_kivo_id_idx ON invitation (kivo_id);
