-- The broadcast flag becomes a number: the broadcast type.
UPDATE conversation SET is_broadcast = 0 WHERE is_broadcast = 'false';
UPDATE conversation SET is_broadcast = 1 WHERE is_broadcast = 'true';
