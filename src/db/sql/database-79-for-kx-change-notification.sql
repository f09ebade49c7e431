-- One notification per subject and kivo id: a newer one replaces the older.
CREATE TABLE IF NOT EXISTS kx_change_notification (
id INTEGER PRIMARY KEY AUTOINCREMENT,
subject TEXT,
kivo_id TEXT,
json TEXT,
has_payload INTEGER,
timestamp DATETIME,
errors TEXT,
UNIQUE (subject, kivo_id) ON CONFLICT REPLACE
);
