ALTER TABLE active_directory_user ADD COLUMN distinguished_name TEXT;
ALTER TABLE active_directory_user ADD COLUMN status INT;
ALTER TABLE active_directory_user ADD COLUMN employee_number TEXT;
ALTER TABLE active_directory_user ADD COLUMN organization TEXT;
ALTER TABLE active_directory_user ADD COLUMN division TEXT;
ALTER TABLE active_directory_user ADD COLUMN department TEXT;
CREATE INDEX active_directory_user_distinguished_name_idx ON active_directory_user (distinguished_name);
CREATE INDEX active_directory_user_status_idx ON active_directory_user (status);

CREATE TABLE active_directory_group (
object_guid TEXT PRIMARY KEY,
usn_changed INT,
is_deleted INT,
is_sent_to_webserver INT,
webserver_error INT,
kivo_id TEXT,
cn TEXT,
distinguished_name TEXT,
status INT
);
CREATE INDEX active_directory_group_usn_changed_idx ON active_directory_group (usn_changed);
CREATE INDEX active_directory_group_is_sent_to_webserver_idx ON active_directory_group (is_sent_to_webserver);
CREATE INDEX active_directory_group_cn_idx ON active_directory_group (cn);
CREATE INDEX active_directory_group_distinguished_name_idx ON active_directory_group (distinguished_name);
CREATE INDEX active_directory_group_status_idx ON active_directory_group (status);

CREATE TABLE active_directory_user_group_membership (
group_object_guid TEXT NOT NULL,
user_object_guid TEXT NOT NULL,
PRIMARY KEY (group_object_guid, user_object_guid),
FOREIGN KEY (user_object_guid) REFERENCES active_directory_user(object_guid),
FOREIGN KEY (group_object_guid) REFERENCES active_directory_group(object_guid)
);
CREATE INDEX active_directory_user_group_membership_group_object_guid_idx
ON active_directory_user_group_membership (group_object_guid);
CREATE INDEX active_directory_user_group_membership_user_object_guid_idx
ON active_directory_user_group_membership (user_object_guid);
