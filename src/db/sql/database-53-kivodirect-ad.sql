ALTER TABLE active_directory_user ADD COLUMN valid_state INTEGER;
CREATE INDEX active_directory_user_valid_state_idx ON active_directory_user (valid_state);
ALTER TABLE active_directory_group ADD COLUMN valid_state INTEGER;
CREATE INDEX active_directory_group_valid_state_idx ON active_directory_group (valid_state);

CREATE TABLE active_directory_event (
id INTEGER PRIMARY KEY AUTOINCREMENT,
type INTEGER,
timestamp INTEGER,
duration INTEGER,
message TEXT,
category INTEGER
);
