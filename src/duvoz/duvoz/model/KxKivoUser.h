#pragma once

#include "duvoz/duvoz/model/KxPresence.h"
#include "duvoz/duvoz/model/KxSipContact.h"
#include "duvoz/duvoz/util/KxJson.h"

#include <string>

namespace kx {

// A user the signed-in user can message, as kxlib keeps it.
struct KivoUser : SipContact
{
    enum AccountStatus : int {
        Pending = 0,
        Active = 1,
        Deleted = 2, // also the signed-in user's own record, so it is never listed as a contact
        Inactive = 3,
    };

    KivoUser() { type = UserType; }

    std::string email;
    std::string firstName;
    std::string middleName;
    std::string lastName;
    Presence::Status presenceStatus = Presence::Offline;
    std::string presenceMessage;
    std::string forwardingKivoId;
    std::string avatarUrl;
    std::string address;
    std::string city;
    std::string state;
    std::string zip;
    std::string mobile;
    std::string phone;
    std::string fax;
    std::string profession;
    std::string credentials;
    std::string taxonomyCode;
    std::string npi;
    std::string pagerInfo;
    bool isPagerOnlyUser = false;
    AccountStatus accountStatus = Pending;
    // A stored status word kxlib has no status for (the desktop's words for
    // service accounts). The user table writes it back unchanged while
    // accountStatus is still the Pending it was read as, so a row passing
    // through kxlib keeps its kind of account.
    std::string unknownAccountStatusWord;
    bool isService = false;

    // A user object of the server. Missing or mistyped members read as empty
    // or false; the keys stay empty. The signed-in user's own object comes
    // out Deleted, and a pager-only user's presence is Pager.
    static KivoUser fromJson(const Json& object);

    // "Last, First M." with the middle name's first character; the e-mail,
    // else "Phone " and the mobile number, when there is no name.
    std::string displayName() const;

    // Any number that is no status writes "pending".
    static std::string accountStatusToString(AccountStatus status);
    // Exact, case-sensitive words. An unknown word is logged and reads
    // Pending; `ok` (when given) tells whether the word was known.
    static AccountStatus accountStatusFromString(const std::string& word, bool* ok = nullptr);

    // The event names under which kxlib's event notifier announces user changes.
    static const char* addedEventName() { return "KivoUserAddedEvent"; }
    static const char* changedEventName() { return "KivoUserChangedEvent"; }
    static const char* removedEventName() { return "KivoUserRemovedEvent"; }
};

} // namespace kx
