#pragma once

#include <string>

namespace kx {

// Takes the secrets out of web request and reply texts before they are kept
// in the web log: the credentials of the request envelope ("password" and
// other secret members at any depth of a JSON body), API keys and tokens,
// PEM private keys, and the values of the Authorization, cookie and API-key
// headers. Text without any of them is returned unchanged, byte for byte.
class WebLogMasking
{
public:
    static constexpr char MaskedText[] = "[masked]";

    static std::string mask(const std::string& text);

    // Whether a JSON member or form field of this name holds a secret (any letter case).
    static bool isSecretName(const std::string& name);
    // Whether an HTTP header of this name carries credentials (any letter case).
    static bool isSecretHeader(const std::string& name);
};

} // namespace kx
