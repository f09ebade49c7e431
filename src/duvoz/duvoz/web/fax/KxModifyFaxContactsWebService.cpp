/*
 * Sends one addition or removal to the server and repeats it in the local table once the server
 * has accepted it. The contact is copied into the pending request, so the handler works on exactly
 * what was sent, including a uuid generated here. Storing and deleting both happen before the
 * callback, which hears the server's answer and not the outcome of the local write.
 */
#include "duvoz/duvoz/web/fax/KxModifyFaxContactsWebService.h"

#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "duvoz/duvoz/util/KxUuid.h"
#include "duvoz/duvoz/web/fax/KxGetFaxContactsWebService.h"

namespace kx::web {

std::string ModifyFaxContactsWebService::toString(Operation operation)
{
    switch (operation) {
    case Add:
        return "add";
    case Remove:
        return "remove";
    }
    return "unknown";
}

void ModifyFaxContactsWebService::call(const FaxContact& contact, Operation operation, Callback onFinished,
                                       WebClient::IsCancelled isCancelled)
{
    // Tested before anything else, so a refusal costs no request and touches no row.
    if (!contact.is_created_by_user) {
        const char* const refusal = "Trying to modify fax contact that was not created by user";
        KXLOG_PRINTF(6, "%s", refusal);
        if (onFinished)
            onFinished(KivoWebError::applicationError(refusal));
        return;
    }
    // The new uuid goes into the copy alone; the caller's contact stays as it was. Sending and
    // storing must use the same copy, or the local row would not match the server's contact.
    FaxContact copy = contact;
    if (copy.uuid.empty())
        copy.uuid = Uuid::generate();
    // The service takes a list, so the single contact is wrapped in an array of one.
    const Json data{{"operation", toString(operation)},
                    {"fax_contacts", Json::array({GetFaxContactsWebService::contactToJson(copy)})}};
    postJson(
        "/services/modify_fax_contacts", data,
        [copy, operation, onFinished = std::move(onFinished)](const KivoWebError& error, const Json&) {
            handleResponse(error, copy, operation, onFinished);
        },
        std::move(isCancelled));
}

void ModifyFaxContactsWebService::call(const FaxContact& contact, Operation operation, ResultCallback* listener)
{
    call(contact, operation, [target = ListenerRef<ResultCallback>(listener)](const KivoWebError& error) {
        if (ResultCallback* heard = target.get())
            heard->onResult(std::make_unique<KivoWebError>(error));
    });
}

void ModifyFaxContactsWebService::handleResponse(const KivoWebError& error, const FaxContact& contact,
                                                 Operation operation, const Callback& onFinished)
{
    if (!error.isSuccess()) {
        KXLOG_PRINTF(5, "The server refused to %s a fax contact: %s", toString(operation).c_str(),
                     error.toString().c_str());
    } else if (operation == Add) {
        // The server has the contact either way: a row that cannot be
        // written here comes with the next fetch of the list. An addition
        // under a uuid the table has replaced that contact on the server, so
        // its row is rewritten in place (keeping its id) rather than doubled.
        SQLite::Database& database = *KxDatabase::database();
        FaxContact row = contact;
        const FaxContact stored = FaxContactDao::selectOneBy(FaxContactDao::Uuid, contact.uuid, 0, database);
        // The table decides the id, not the caller: if the uuid is found in row 7, id 7 is updated
        // even when the contact came with id 0. If it is not found, the id becomes 0 and the row
        // is inserted.
        row.id = stored.isEmpty() ? 0 : stored.id;
        const bool written = row.id != 0 ? FaxContactDao::update(row, database)
                                         : FaxContactDao::insert(row, database) != 0;
        // Logged only; the callback still hears success.
        if (!written)
            KXLOG_PRINTF(5, "Cannot store the fax contact %s the server added", contact.uuid.c_str());
    } else if (operation == Remove && contact.id != 0) {
        // The row is found by the id the caller's contact carried, not by its uuid.
        FaxContactDao::delete_(FaxContactDao::Id, std::to_string(contact.id), *KxDatabase::database());
    }
    if (onFinished)
        onFinished(error);
}

} // namespace kx::web
