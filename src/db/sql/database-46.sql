ALTER TABLE conversation ADD COLUMN redirect_kivo_id TEXT;
