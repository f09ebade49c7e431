ALTER TABLE kx_media_file_upload ADD COLUMN extra TEXT;
CREATE INDEX kx_media_file_upload_kivostor_extra_idx ON kx_media_file_upload (extra);
