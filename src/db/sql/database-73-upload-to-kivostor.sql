-- Media files and their uploads to an archive server, an EMR or a fax line.
CREATE TABLE IF NOT EXISTS kx_media_file (
id INTEGER PRIMARY KEY AUTOINCREMENT,
mime TEXT,
key TEXT,
file_name TEXT,
size INTEGER,
checksum TEXT,
thumbnail TEXT,
url TEXT,
encrypted_file_path TEXT,
decrypted_file_path TEXT,
status INTEGER,
timestamp DATETIME
);
CREATE INDEX kx_media_file_status_idx ON kx_media_file (status);

CREATE TABLE IF NOT EXISTS kx_media_file_upload (
id INTEGER PRIMARY KEY AUTOINCREMENT,
upload_uuid TEXT,
kivostor_kivo_id TEXT,
share_type INTEGER,
media_file_id INTEGER,
raw_upload_target_json TEXT,
status INTEGER,
status_message TEXT
);
CREATE INDEX kx_media_file_upload_upload_uuid_idx ON kx_media_file_upload (upload_uuid);
CREATE INDEX kx_media_file_upload_media_file_id_idx ON kx_media_file_upload (media_file_id);
CREATE INDEX kx_media_file_upload_status_idx ON kx_media_file_upload (status);
