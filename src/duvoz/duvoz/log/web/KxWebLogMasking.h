#pragma once

#include <string>

namespace kx {

// Takes the secrets out of web request and reply texts before they are kept
// in the web log: the credentials of the request envelope ("password" and
// other secret members at any depth of a JSON body), API keys and tokens,
// PEM private keys, the values of the Authorization, cookie and API-key
// headers, and e-mail addresses. Text without any of them is returned
// unchanged, byte for byte.
class WebLogMasking
{
public:
    static constexpr char MaskedText[] = "[masked]";
    static constexpr char MaskedAddress[] = "[address]";

    static std::string mask(const std::string& text);

    // Every e-mail address in the text ("name@domain.tld", the at sign also
    // percent-encoded, any letter case) becomes "[address]": a log or a
    // report names an account by its id. A SIP URI ("sip:id@domain") is an
    // identity, not an address, and stays. Every line of the program's log
    // passes here (LogUtil::openLogFile).
    static std::string maskAddresses(const std::string& text);

    // Whether a JSON member or form field of this name holds a secret (any letter case).
    static bool isSecretName(const std::string& name);
    // Whether an HTTP header of this name carries credentials (any letter case).
    static bool isSecretHeader(const std::string& name);
};

} // namespace kx
