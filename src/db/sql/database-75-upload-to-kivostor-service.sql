ALTER TABLE kx_media_file_upload ADD COLUMN raw_uploaded_by_json TEXT;
ALTER TABLE kx_media_file_upload ADD COLUMN uploaded_by_name TEXT COLLATE NOCASE;
