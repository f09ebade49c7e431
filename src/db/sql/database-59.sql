ALTER TABLE patient ADD COLUMN patient_uuid TEXT;
ALTER TABLE patient ADD COLUMN hl7_pid TEXT;
CREATE INDEX patient_last_name_idx ON patient (last_name);
CREATE INDEX patient_first_name_idx ON patient (first_name);
CREATE INDEX patient_uuid_idx ON patient (patient_uuid);
