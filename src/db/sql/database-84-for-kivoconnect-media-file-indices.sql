CREATE INDEX IF NOT EXISTS kx_media_file_file_name_idx ON kx_media_file (file_name);
CREATE INDEX IF NOT EXISTS kx_media_file_mime_idx ON kx_media_file (mime);
CREATE INDEX IF NOT EXISTS message_attachment_file_name_idx ON message_attachment (file_name);
CREATE INDEX IF NOT EXISTS message_attachment_mime_idx ON message_attachment (mime);
ALTER TABLE message_attachment ADD COLUMN media_file_status INTEGER DEFAULT 0;
CREATE INDEX IF NOT EXISTS message_attachment_media_file_status_idx ON message_attachment (media_file_status);
