ALTER TABLE kivo_group ADD COLUMN type INTEGER;
CREATE INDEX kivo_group_type_idx ON kivo_group (type);
UPDATE kivo_group SET type = 0;
