-- Quick messages now come from the server. The local presets (ids 1 to 30)
-- go, and new rows continue after them.
DELETE FROM quick_message WHERE id < 31;
