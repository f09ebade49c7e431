ALTER TABLE fhir_encounter ADD COLUMN raw_json TEXT;
