#pragma once

#include "duvoz/duvoz/model/KxSipContact.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kx {

namespace web {
class KivoWebError;
}

// The public key of a user, group or role, for whoever encrypts for it: from
// the contact-key table when stored there, otherwise downloaded once however
// many callers wait for the same id meanwhile, all of them answered in order
// when the download ends. Every request is answered exactly once: an id for
// which no download exists (a multiparty chat without a stored key, an id of
// unknown kind) is answered at once with WebError.
//
// GUI thread only, like the web replies that complete the downloads. A
// waiter may be called before publicKey() returns.
class PublicKeyProvider
{
public:
    enum Error : int { NoError = 0, WebError = 1 };
    using Callback =
        std::function<void(Error error, const std::string& kivoId, const std::string& publicKey)>;

    static PublicKeyProvider* instance();

    // `type` is the caller's idea of what the id names; it counts only when
    // the id has no contact-key row.
    void publicKey(const std::string& kivoId, SipContact::Type type, Callback&& callback);

    // Whether a download for the id is running.
    bool isDownloading(const std::string& kivoId) const;

    // The one rule by which a web error becomes an Error.
    static Error errorOf(const web::KivoWebError& error);

private:
    PublicKeyProvider() = default;
    PublicKeyProvider(const PublicKeyProvider&) = delete;
    PublicKeyProvider& operator=(const PublicKeyProvider&) = delete;

    void download(const std::string& kivoId, SipContact::Type type);
    void complete(const std::string& kivoId, const web::KivoWebError& error, const std::string& publicKey);

    // The waiters of each id being downloaded, in the order they asked.
    std::map<std::string, std::vector<Callback>> m_waiters;
};

} // namespace kx
