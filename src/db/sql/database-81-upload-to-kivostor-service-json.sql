ALTER TABLE kx_media_file_upload ADD COLUMN json TEXT;
ALTER TABLE kx_media_file_upload ADD COLUMN kivostor_status INTEGER DEFAULT 200;
CREATE INDEX kx_media_file_upload_kivostor_status_idx ON kx_media_file_upload (kivostor_status);
