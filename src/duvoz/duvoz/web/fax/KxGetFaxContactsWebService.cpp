/*
 * Fetches the fax contacts and replaces the local table with them. The request posts an empty
 * object, and the static handler filters the reply, stores it and only then reports, so a caller
 * told of success can read the new rows at once. The two JSON functions are the one place where
 * the field names of a contact are mapped.
 */
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"

#include <vector>

namespace kx::web {

void GetFaxContactsWebService::call(Callback onFinished, WebClient::IsCancelled isCancelled)
{
    // Checked before sending because handleResponse calls the function without testing it, and an
    // empty std::function throws when called.
    if (!onFinished) {
        KXLOG_FATAL("Assertion failed: get_fax_contacts has a callback");
        return;
    }
    postJson(
        "/services/get_fax_contacts", Json::object(),
        [onFinished = std::move(onFinished)](const KivoWebError& error, const Json& data) {
            handleResponse(error, data, onFinished);
        },
        std::move(isCancelled));
}

void GetFaxContactsWebService::call(ResultCallback* listener)
{
    // The lambda is never an empty function, so this overload always passes the check above. The
    // listener is looked up when the reply arrives, not now, and gets its own copy of the error.
    call([target = ListenerRef<ResultCallback>(listener)](const KivoWebError& error) {
        if (ResultCallback* heard = target.get())
            heard->onResult(std::make_unique<KivoWebError>(error));
    });
}

FaxContact GetFaxContactsWebService::contactFromJson(const Json& object)
{
    FaxContact contact;
    contact.uuid = json::stringValue(object, "uuid");
    contact.fax_number = json::stringValue(object, "fax_number");
    contact.is_created_by_user = json::boolValue(object, "user_created");
    contact.voice_number = json::stringValue(object, "voice_number");
    contact.organization = json::stringValue(object, "organization_name");
    contact.contact_name = json::stringValue(object, "contact_name");
    contact.group_kivo_id = json::stringValue(object, "group_kivo_id");
    return contact;
}

Json GetFaxContactsWebService::contactToJson(const FaxContact& contact)
{
    // These three are written even when empty or false; the optional texts follow only when they
    // hold something.
    Json object{{"uuid", contact.uuid},
                {"fax_number", contact.fax_number},
                {"user_created", contact.is_created_by_user}};
    const auto setNotEmpty = [&object](const char* key, const std::string& value) {
        if (!value.empty())
            object[key] = value;
    };
    setNotEmpty("voice_number", contact.voice_number);
    setNotEmpty("organization_name", contact.organization);
    setNotEmpty("contact_name", contact.contact_name);
    setNotEmpty("group_kivo_id", contact.group_kivo_id);
    return object;
}

void GetFaxContactsWebService::handleResponse(const KivoWebError& error, const Json& replyData,
                                              const Callback& onFinished)
{
    if (!error.isSuccess()) {
        KXLOG_PRINTF(5, "Cannot get fax contacts: %s", error.toString().c_str());
        onFinished(error);
        return;
    }
    std::vector<FaxContact> contacts;
    int dropped = 0;
    for (const Json& element : json::arrayItems(json::member(replyData, "fax_contacts"))) {
        FaxContact contact = contactFromJson(element);
        // One incomplete entry does not spoil the list: of five entries with one lacking a uuid,
        // four are stored and one is counted as dropped.
        if (contact.fax_number.empty() || contact.uuid.empty()) {
            ++dropped;
            continue;
        }
        contacts.push_back(std::move(contact));
    }
    // An empty list is no special case and is stored like any other, which leaves the table
    // without rows.
    if (!FaxContactDao::replaceAll(&contacts, *KxDatabase::database())) {
        onFinished(KivoWebError::applicationError("Cannot store the fax contacts"));
        return;
    }
    KXLOG_PRINTF(4, "Stored %d fax contacts, %d without a fax number or uuid left out",
                 static_cast<int>(contacts.size()), dropped);
    onFinished(error);
}

} // namespace kx::web
