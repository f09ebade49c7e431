-- Secure messaging: conversations, their participants and messages.
CREATE TABLE conversation (
id INTEGER PRIMARY KEY AUTOINCREMENT,
subject TEXT NOT NULL,
created_at DATETIME NOT NULL,
last_updated DATETIME NOT NULL
);

CREATE TABLE conversation_leg (
id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,
conversation_id INTEGER NOT NULL,
user_id TEXT NOT NULL,
joined_at DATETIME NOT NULL,
left_at DATETIME
);

CREATE TABLE message (
id INTEGER PRIMARY KEY AUTOINCREMENT,
conversation_id INTEGER,
from_user_id TEXT,
to_user_id TEXT,
message TEXT,
uuid TEXT,
ack_required INTEGER,
timestamp DATETIME,
delivery_status INTEGER,
failed_attempts INTEGER,
last_sent_at DATETIME,
ack_received_at DATETIME,
received_at DATETIME,
read_at DATETIME,
ack_sent_at DATETIME,
rev TEXT,
author TEXT,
seq TEXT,
is_rev_dirty INTEGER,
local_created_time DATE DEFAULT (datetime('now','localtime')),
CONSTRAINT conversation_id_fk FOREIGN KEY (conversation_id) REFERENCES conversation(id)
);

CREATE TABLE quick_message (
id INTEGER PRIMARY KEY AUTOINCREMENT,
message TEXT NOT NULL,
macro_used INTEGER DEFAULT 0,
display_order INTEGER
);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (11);
