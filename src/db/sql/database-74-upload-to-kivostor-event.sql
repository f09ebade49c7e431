CREATE TABLE IF NOT EXISTS kx_media_file_upload_event (
id INTEGER PRIMARY KEY AUTOINCREMENT,
upload_id INTEGER NOT NULL,
type INTEGER NOT NULL,
timestamp DATETIME NOT NULL,
message TEXT,
FOREIGN KEY (upload_id) REFERENCES kx_media_file_upload(id) ON DELETE CASCADE
);
CREATE INDEX kx_media_file_upload_event_upload_id_idx ON kx_media_file_upload_event (upload_id);
