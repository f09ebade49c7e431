-- The user's own named lists of users, kept on this device only.
CREATE TABLE personal_group (
id INTEGER PRIMARY KEY AUTOINCREMENT,
name TEXT COLLATE NOCASE NOT NULL
);

CREATE TABLE personal_group_user (
personal_group_id INTEGER REFERENCES personal_group(id) ON DELETE CASCADE,
user_kivo_id TEXT,
PRIMARY KEY (personal_group_id, user_kivo_id)
);

-- A user whose account is deleted leaves every personal group. The status
-- may have been NULL before, hence IS NOT rather than <>.
CREATE TRIGGER kivo_user_au_personal_group AFTER UPDATE ON kivo_user
WHEN new.status = 'deleted' AND old.status IS NOT new.status
BEGIN
DELETE FROM personal_group_user WHERE user_kivo_id = new.kivo_id;
END;
