CREATE TABLE emails_kivodirect_processed (
from_imap_account TEXT NOT NULL,
num_of_emails_processed INTEGER,
last_accessed DATETIME,
PRIMARY KEY (from_imap_account)
);
CREATE INDEX emails_kivodirect_processed_from_imap_account_idx ON emails_kivodirect_processed (from_imap_account);
CREATE INDEX emails_kivodirect_processed_num_of_emails_processed_idx ON emails_kivodirect_processed (num_of_emails_processed);
CREATE INDEX emails_kivodirect_processed_last_accessed_idx ON emails_kivodirect_processed (last_accessed);

DELETE FROM database_info;
INSERT INTO database_info (version) VALUES (30);
