/*
 * Holds the fixed description of the tables that record types are stored in: type name, table
 * name, columns, whether the key is generated, and database. build() writes the list, tables()
 * checks it once and keeps it, and table() and find() look entries up by enumerator or by name.
 * Lookup by enumerator is plain indexing, so list order and enumeration order must agree. Once
 * built, the list doesn't change, which is why references and pointers into it can be handed out.
 */
#include "duvoz/duvoz/dao/KxTableCatalogue.h"

#include <algorithm>
#include <cstdlib>

namespace kx::dao {

namespace {

// Names for the bool in each entry, which would otherwise read as a bare true or false. Entries
// marked generated start with id or rowid; those marked ownKey start with a Kivo id column, such
// as contact_kivo_id.
constexpr bool generated = true;
constexpr bool ownKey = false;
// Short forms for the last field. The four log tables, sip_log, push_notification_log, web_log and
// cn_log, name the log database; the other tables name the main one.
constexpr auto mainDb = TableDescription::MainDatabase;
constexpr auto logDb = TableDescription::LogDatabase;

// Makes a new list on each call, so tables() calls it once and keeps the result. The key column
// stands first in each entry's column list. Column order counts beyond that: DAOs pick a column by
// its position, as in columnNames[Subject], so a name inserted in the middle shifts those after
// it.
std::vector<TableDescription> build()
{
    // In the order of the Table enumeration, which table() relies on.
    return {
        {Table::FhirPatient,
         "fhir::Patient",
         "fhir_patient",
         {"id",
          "uuid",
          "hl7id",
          "first_name",
          "middle_name",
          "last_name",
          "date_of_birth",
          "date_of_death",
          "deceased",
          "gender",
          "race",
          "phone_home",
          "phone_work",
          "email",
          "insurance",
          "address",
          "patient_account_number",
          "social_security_number",
          "drivers_license_number",
          "nationality",
          "language",
          "marital_status",
          "photo_data",
          "master_patient_index",
          "medical_record_number",
          "last_update_reason",
          "alternate_patient_id"},
         generated,
         mainDb},
        {Table::FhirEncounter,
         "fhir::Encounter",
         "fhir_encounter",
         {"id", "uuid", "patient", "period_start", "period_end", "status", "location_point_of_care",
          "location_room", "location_bed", "location_facility", "location_building", "location_floor",
          "visit_number", "raw_json", "alternate_visit_id", "preadmit_number", "last_update_reason"},
         generated,
         mainDb},
        {Table::Multiparty,
         "kx::Multiparty",
         "multiparty",
         {"kivo_id", "name", "participants"},
         ownKey,
         mainDb},
        {Table::SipContact,
         "kx::SipContact",
         "sip_contact",
         {"contact_kivo_id", "private_key", "public_key", "type"},
         ownKey,
         mainDb},
        {Table::SipLog,
         "kx::SipLogRecord",
         "sip_log",
         {"id", "session", "sequence_id", "timestamp", "direction", "method", "from_", "to_", "status_code",
          "duration", "call_id", "cseq", "request", "response", "plaintext_request_body",
          "decryption_status"},
         generated,
         logDb},
        {Table::KivoUser,
         "kx::KivoUser",
         "kivo_user",
         {"kivo_id",
          "first_name",
          "middle_name",
          "last_name",
          "email",
          "mobile",
          "phone",
          "fax",
          "status",
          "avatar_url",
          "address",
          "city",
          "state",
          "zip",
          "profession",
          "credentials",
          "taxonomy_code",
          "npi",
          "pager_info",
          "is_pager_only_user",
          "presence_status",
          "presence_message",
          "forwarding_kivo_id"},
         ownKey,
         mainDb},
        {Table::KivoGroup,
         "kx::KivoGroup",
         "kivo_group",
         {"kivo_id", "parent_kivo_id", "name", "acronym", "open_membership", "belongs", "can_broadcast",
          "can_message", "deleted", "type"},
         ownKey,
         mainDb},
        {Table::PersonalGroup, "kx::PersonalGroup", "personal_group", {"id", "name"}, generated, mainDb},
        {Table::MediaFile,
         "kx::MediaFile",
         "kx_media_file",
         {"id", "mime", "key", "file_name", "size", "checksum", "thumbnail", "url", "encrypted_file_path",
          "decrypted_file_path", "status", "timestamp", "encryption_method", "encrypted_key",
          "public_key_md5", "extra_key_encrypted_key", "extra_key_public_key_md5", "extra_key_kivo_id"},
         generated,
         mainDb},
        {Table::MediaFileUpload,
         "kx::MediaFileUpload",
         "kx_media_file_upload",
         {"id", "upload_uuid", "kivostor_kivo_id", "share_type", "media_file_id", "raw_upload_target_json",
          "status", "status_message"},
         generated,
         mainDb},
        {Table::MediaFileUploadEvent,
         "kx::MediaFileUploadEvent",
         "kx_media_file_upload_event",
         {"id", "upload_id", "type", "timestamp", "message"},
         generated,
         mainDb},
        {Table::ChangeNotification,
         "kx::ChangeNotification",
         "kx_change_notification",
         {"id", "subject", "kivo_id", "json", "has_payload", "timestamp", "errors"},
         generated,
         mainDb},
        {Table::WebRequest,
         "kx::WebRequest",
         "kx_web_request",
         {"id", "server_type", "path", "json", "uuid"},
         generated,
         mainDb},
        {Table::FaxContact,
         "kx::FaxContact",
         "kx_fax_contact",
         {"id", "uuid", "fax_number", "voice_number", "organization", "contact_name", "is_created_by_user",
          "group_kivo_id"},
         generated,
         mainDb},
        {Table::Conversation,
         "kx::Conversation",
         "conversation",
         {"id", "conversation_uuid", "subject"},
         generated,
         mainDb},
        {Table::ChatMessage,
         "kx::ChatMessage",
         "message",
         {"id", "conversation_id", "uuid", "timestamp", "from_user_id", "to_user_id", "message",
          "ack_required", "priority", "type", "delivery_status", "self_delivery_status", "status_text",
          "has_attachment", "deleted", "recall_status"},
         generated,
         mainDb},
        {Table::ChatMessageAttachment,
         "kx::ChatMessageAttachment",
         "message_attachment",
         {"id", "uuid", "url", "mime", "file_name", "thumbnail", "enc_key", "enc_method", "file_size",
          "status", "media_file_status", "checksum"},
         generated,
         mainDb},
        // The table declares no key of its own: SQLite's implicit row id is it.
        {Table::MessageStatusLog,
         "kx::MessageStatusLog::Entry",
         "message_status_log",
         {"rowid", "message_id", "timestamp", "status", "kivo_id", "status_text"},
         generated,
         mainDb},
        {Table::PushNotificationLog,
         "kx::PushNotificationLogRecord",
         "push_notification_log",
         {"id", "session", "sequence_id", "timestamp", "call_id", "body"},
         generated,
         logDb},
        {Table::KivoRole,
         "kx::KivoRole",
         "kivo_role",
         {"kivo_id", "name", "acronym", "parent_group_kivo_id"},
         ownKey,
         mainDb},
        {Table::WebLog,
         "kx::WebLogRecord",
         "web_log",
         {"id", "module", "session", "sequence_id", "timestamp", "method", "url", "response_code", "duration",
          "json_error", "request", "response"},
         generated,
         logDb},
        {Table::ChangeNotificationLog,
         "kx::ChangeNotificationLogRecord",
         "cn_log",
         {"id", "session", "sequence_id", "timestamp", "subject", "kivo_id", "feature", "json",
          "processing_status"},
         generated,
         logDb},
    };
}

} // namespace

const std::vector<TableDescription>& TableCatalogue::tables()
{
    // A function-local static is built on the first call, even when that call comes from another
    // file's static initialiser, and C++ makes concurrent first callers wait for it. The lambda
    // puts the check inside that one initialisation, before a caller can see the list.
    static const std::vector<TableDescription> all = [] {
        std::vector<TableDescription> list = build();
        // A list out of step with the enumeration would hand one record type
        // another type's table: stop at once rather than write wrong rows.
        for (std::size_t i = 0; i < list.size(); ++i) {
            // With the SipContact and SipLog entries swapped, position 3 would hold the enumerator
            // of value 4, and 4 != 3 aborts. An entry left out of the middle shifts the ones
            // behind it and is caught at the first shifted position.
            if (static_cast<std::size_t>(list[i].table) != i)
                std::abort();
        }
        return list;
    }();
    return all;
}

const TableDescription& TableCatalogue::table(Table table)
{
    // at() checks the bound: an enumerator with no entry at its position throws std::out_of_range
    // instead of reading past the end.
    return tables().at(static_cast<std::size_t>(table));
}

const TableDescription* TableCatalogue::find(const std::string& tableName)
{
    const std::vector<TableDescription>& all = tables();
    // The comparison is exact, letter case included, so "Message" doesn't find "message", although
    // SQLite itself treats the two as one table name.
    const auto it = std::find_if(all.begin(), all.end(),
                                 [&](const TableDescription& entry) { return entry.tableName == tableName; });
    // The pointer refers into the static list, so the caller must not free it and needn't copy the
    // entry to keep it. Null means that no entry has the name.
    return it == all.end() ? nullptr : &*it;
}

} // namespace kx::dao
