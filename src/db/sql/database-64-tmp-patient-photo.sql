ALTER TABLE fhir_patient ADD COLUMN photo_data BLOB;
