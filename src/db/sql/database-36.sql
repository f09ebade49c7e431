ALTER TABLE sip_server_info ADD COLUMN multi_device INTEGER;
