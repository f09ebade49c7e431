ALTER TABLE active_directory_user ADD COLUMN display_name TEXT;
