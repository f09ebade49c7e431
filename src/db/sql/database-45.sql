ALTER TABLE kivo_user ADD COLUMN pager_info TEXT;
ALTER TABLE kivo_user ADD COLUMN is_pager_only_user INTEGER;
UPDATE kivo_user SET is_pager_only_user = 0;
