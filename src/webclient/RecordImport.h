#pragma once

// What became of the clinical record a multiparty chat fetched from the
// server carried.
enum class RecordImport {
    Imported, // or the chat carried none
    Refused,  // not decrypted, not read or not stored
    TooLarge, // past fhir::maxRecordBytes: refused before it was decrypted or read
};
