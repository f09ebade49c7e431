-- Clinical records behind care channels. Databases found at version 62 run
-- this script a second time, hence IF NOT EXISTS.
CREATE TABLE IF NOT EXISTS fhir_patient (
id INTEGER PRIMARY KEY AUTOINCREMENT,
uuid TEXT COLLATE NOCASE NOT NULL,
hl7id TEXT COLLATE NOCASE,
first_name TEXT COLLATE NOCASE,
middle_name TEXT COLLATE NOCASE,
last_name TEXT COLLATE NOCASE,
date_of_birth DATETIME,
date_of_death DATETIME,
deceased INTEGER,
gender INTEGER,
race TEXT,
phone_home TEXT,
phone_work TEXT,
email TEXT,
insurance TEXT,
address TEXT,
patient_account_number TEXT COLLATE NOCASE,
social_security_number TEXT COLLATE NOCASE,
drivers_license_number TEXT COLLATE NOCASE,
nationality TEXT,
language TEXT,
marital_status TEXT
);
CREATE INDEX IF NOT EXISTS fhir_patient_uuid ON fhir_patient (uuid);

CREATE TABLE IF NOT EXISTS fhir_practitioner (
id INTEGER PRIMARY KEY AUTOINCREMENT,
uuid TEXT COLLATE NOCASE NOT NULL,
hl7id TEXT,
first_name TEXT COLLATE NOCASE,
middle_name TEXT COLLATE NOCASE,
last_name TEXT COLLATE NOCASE
);
CREATE INDEX IF NOT EXISTS fhir_practitioner_uuid ON fhir_practitioner (uuid);

CREATE TABLE IF NOT EXISTS fhir_encounter (
id INTEGER PRIMARY KEY AUTOINCREMENT,
uuid TEXT COLLATE NOCASE NOT NULL,
patient INTEGER NOT NULL,
attending_doctor INTEGER,
period_start DATETIME,
period_end DATETIME,
status INTEGER,
location_point_of_care TEXT,
location_room TEXT,
location_bed TEXT,
location_facility TEXT,
location_building TEXT,
location_floor TEXT
);
CREATE INDEX IF NOT EXISTS fhir_encounter_uuid ON fhir_encounter (uuid);

CREATE TABLE IF NOT EXISTS fhir_encounter_participant (
encounter_id INTEGER NOT NULL,
participant_id INTEGER NOT NULL,
participant_type TEXT
);
