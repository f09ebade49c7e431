CREATE TABLE kivo_role (
kivo_id TEXT PRIMARY KEY,
name TEXT NOT NULL,
acronym TEXT,
parent_group_kivo_id TEXT
);
