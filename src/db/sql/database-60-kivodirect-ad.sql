ALTER TABLE active_directory_user ADD COLUMN user_account_control_computed INTEGER;
ALTER TABLE active_directory_user ADD COLUMN pwd_last_set TEXT;
