ALTER TABLE fhir_patient ADD COLUMN master_patient_index TEXT COLLATE NOCASE;
ALTER TABLE fhir_patient ADD COLUMN medical_record_number TEXT COLLATE NOCASE;
ALTER TABLE fhir_encounter ADD COLUMN visit_number TEXT COLLATE NOCASE;
