-- Active Directory synchronisation of the kivoDIRECT gateway.
CREATE TABLE active_directory_user (
object_guid TEXT PRIMARY KEY,
user_principal_name TEXT,
given_name TEXT,
middle_name TEXT,
sn TEXT,
mail TEXT,
telephone_number TEXT,
mobile TEXT,
usn_changed INT,
title TEXT,
user_account_control INT,
is_deleted INT,
is_sent_to_webserver INT,
webserver_error INT,
kivo_id TEXT
);
CREATE INDEX active_directory_user_usn_changed_idx ON active_directory_user (usn_changed);
CREATE INDEX active_directory_user_is_sent_to_webserver_idx ON active_directory_user (is_sent_to_webserver);

CREATE TABLE active_directory_sync_context (
dc_name TEXT,
invocation_id TEXT,
high_usn TEXT,
search_filter TEXT,
last_full_sync_datetime TEXT
);
