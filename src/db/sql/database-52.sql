ALTER TABLE kivo_group ADD COLUMN deleted INTEGER;
CREATE INDEX kivo_group_deleted_idx ON kivo_group (deleted);
UPDATE kivo_group SET deleted = 0;
