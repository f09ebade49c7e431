ALTER TABLE quick_message ADD COLUMN uuid TEXT;
ALTER TABLE quick_message ADD COLUMN category TEXT;
ALTER TABLE kivo_group ADD COLUMN open_membership INTEGER;
ALTER TABLE kivo_group ADD COLUMN belongs INTEGER;
