#pragma once

#include "HttpMessage.h"

namespace kivo::test {

class OperationRegistry;
class ServiceState;

// The remaining service calls, each after the usual credential check (the
// incident account is a user like any other):
// - report_incident: a multipart upload with "subject", "message" and the
//   file; answers an "incident_number" ("INC-<n>");
// - send_feedback ("subject", "message") and service_report ("report_type"
//   "ERROR" or "RECOVERED", "report_subject", "report_details"): an empty Data;
// - get_kivostor_config: the archive-server account of the user named
//   ("kivo_id" "stor-<kivo id>", its "email", "password" and "sip_uri");
// - modify_conversations_status ("conversations" of {"conversation_uuid",
//   "muted"}) and upload_to_emr_status ("upload_uuid", "status" with "code"):
//   an empty Data.
// Missing members are error 105.
void registerReportOperations(OperationRegistry& registry);

// FHIR encounters, outside "/services/": POST "/fhir/encounters" keeps the
// resource under a new id ("enc-<n>") and answers it with 201; with a SIP
// side serving the service it also opens the care channel (the care team's
// multiparty chat "mp<n>", named "Care Team", holding the encounter; its
// opening message, whose conversation is the encounter, goes to each
// member: the poster and the team's accounts, see ServiceNotifier). PUT
// "/fhir/encounters/<id>" replaces a kept one (404 for any other). Both want
// the API key of an open session (401 otherwise) and an Encounter resource
// (400 otherwise). Not a FHIR path: nothing.
bool answerFhir(const HttpRequest& request, ServiceState& state, HttpResponse* response);

} // namespace kivo::test
