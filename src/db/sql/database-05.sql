CREATE TABLE pending_hl7message (
id INTEGER PRIMARY KEY AUTOINCREMENT,
json TEXT,
sip_uri TEXT,
last_sent DATE,
created DATE
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (5);
