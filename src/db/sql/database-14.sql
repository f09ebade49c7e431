ALTER TABLE message ADD COLUMN has_attachment INTEGER;

CREATE TABLE message_attachment (
id INTEGER PRIMARY KEY AUTOINCREMENT,
uuid TEXT,
url TEXT,
mime TEXT,
enc_key TEXT,
enc_method INTEGER,
thumbnail TEXT,
file_name TEXT,
file_size INTEGER,
local_path TEXT,
original_path TEXT,
status INTEGER,
decrypted_path TEXT,
decrypted_size INTEGER,
decrypted_modification_date DATETIME
);
CREATE INDEX message_attachment_uuid_idx ON message_attachment (uuid);

-- Preset quick messages of the first messaging release.
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please call me.', 0, 1);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please call me when you are free.', 0, 2);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I will call you back.', 0, 3);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I am on my way.', 0, 4);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I am running late.', 0, 5);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I am with a patient, will reply shortly.', 0, 6);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I am in surgery.', 0, 7);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('I am in a meeting.', 0, 8);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Received, thank you.', 0, 9);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Thank you.', 0, 10);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Yes.', 0, 11);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('No.', 0, 12);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('OK.', 0, 13);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please send the latest lab results.', 0, 14);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Lab results are available.', 0, 15);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Imaging results are available.', 0, 16);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Patient is ready for discharge.', 0, 17);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Patient has been admitted.', 0, 18);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Patient has arrived.', 0, 19);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Patient is stable.', 0, 20);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please review the chart.', 0, 21);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please sign the pending orders.', 0, 22);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Medication list has been updated.', 0, 23);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Vital signs are within normal limits.', 0, 24);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Consult requested.', 0, 25);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Consult completed.', 0, 26);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please come to the nursing station.', 0, 27);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Room is ready.', 0, 28);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Transport has been arranged.', 0, 29);
INSERT INTO quick_message (message, macro_used, display_order) VALUES ('Please page me if anything changes.', 0, 30);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (14);
