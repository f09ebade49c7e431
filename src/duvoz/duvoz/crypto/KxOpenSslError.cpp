#include "duvoz/duvoz/crypto/KxOpenSslError.h"

#include <openssl/err.h>

namespace kx {

std::vector<std::string> OpenSslError::takeLines(const char* text)
{
    std::vector<std::string> lines;
    while (const unsigned long code = ERR_get_error()) {
        // ERR_error_string without a buffer uses a static one shared by all threads.
        char description[256];
        ERR_error_string_n(code, description, sizeof description);
        // OpenSSL's description ends in its reason ("bad decrypt"): the
        // position needs a separator of its own to stay readable after it.
        lines.push_back(std::string(text) + ' ' + std::to_string(code) + ' ' + description +
                        ", level: " + std::to_string(lines.size()));
    }
    return lines;
}

void OpenSslError::clear()
{
    ERR_clear_error();
}

} // namespace kx
