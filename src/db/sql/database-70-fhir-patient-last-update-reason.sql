ALTER TABLE fhir_patient ADD COLUMN last_update_reason TEXT;
