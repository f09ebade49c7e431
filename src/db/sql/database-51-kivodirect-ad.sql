ALTER TABLE active_directory_user ADD COLUMN avatar BLOB;
ALTER TABLE active_directory_user ADD COLUMN avatar_md5 TEXT;
CREATE INDEX active_directory_user_avatar_md5_idx ON active_directory_user (avatar_md5);
