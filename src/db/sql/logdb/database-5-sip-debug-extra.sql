ALTER TABLE sip_log ADD COLUMN debug_extra TEXT;
