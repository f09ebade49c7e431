CREATE TABLE key_value (
key TEXT PRIMARY KEY,
value TEXT
);
