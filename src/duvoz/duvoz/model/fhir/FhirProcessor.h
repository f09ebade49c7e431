#pragma once

#include <string>

// Imports the FHIR Encounter a care channel's multiparty chat carries: its
// patient and the encounter itself are stored (matched by uuid, letter case
// aside), which makes the chat's conversation a care channel. Records merge
// member by member (fhir::membersRead()): a later document of a stored
// encounter is merged into the stored one (Encounter::mergedRawJson), which
// is kept as its rawJson and read whole; a stored patient is updated only
// from a Patient the document contains, each member it carries set, to
// empty or false too, each it leaves out kept. A document the readers could
// not take whole (fhir::refusalOf: a member of the wrong type, a key twice,
// a contained resource that is none) is refused before anything is merged,
// and so is one longer than fhir::maxRecordBytes before it is read, or one
// whose merge with the stored record would be.
// Runs on the calling thread's kxlib connection, the database thread's for
// the import.
class FhirProcessor
{
public:
    // True when the text was an Encounter and both rows are stored; false for
    // anything else (no JSON, another resource, a document refused, an
    // encounter or patient without an id, a database error), with nothing
    // written and the reason logged and put into `refusal` when given.
    static bool processFhirAttachment(const std::string& json, std::string* refusal = nullptr);
};
