-- A message that names no conversation goes to its sender's conversation
-- under the same subject, compared trimmed of spaces and with ASCII letters
-- folded. No index held that form, so every such arrival read every
-- conversation of the sender; this one holds it, with the time the newest is
-- chosen by, and serves every question by sender the sender's index served.
CREATE INDEX conversation_contact_subject_idx
ON conversation (contact_kivo_id, LOWER(TRIM(IFNULL(subject, ''))), last_updated);
DROP INDEX IF EXISTS conversation_contact_kivo_id_idx;
