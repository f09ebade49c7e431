#pragma once

#include <functional>

namespace kx {

// Brings the local fax-contact list in step with the server's. kxlib's
// change-notification processor calls it for "fax_contacts"; whoever keeps a
// fax-contact list installs one. Without one there is no local list to
// update (the fax dialog fetches the whole list when it opens).
class FaxContactsSync
{
public:
    // The result code of the sync: 0 or 200 for success, else an HTTP status,
    // a negative network error or 999999 for an error of the application.
    using Done = std::function<void(int code)>;

    virtual ~FaxContactsSync() = default;
    // `done` is called once, now or later, on the calling thread.
    virtual void syncFaxContacts(Done done) = 0;

    // Not owned; null removes it. GUI thread.
    static void setInstance(FaxContactsSync* sync);
    static FaxContactsSync* instance();
};

} // namespace kx
