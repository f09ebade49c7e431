ALTER TABLE conversation ADD COLUMN multiparty_id TEXT;

CREATE TABLE multiparty (
kivo_id TEXT PRIMARY KEY,
name TEXT,
public_key TEXT,
private_key TEXT,
sip_uri TEXT,
participants TEXT,
is_owner INTEGER
);
