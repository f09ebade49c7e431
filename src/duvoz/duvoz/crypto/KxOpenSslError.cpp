#include "duvoz/duvoz/crypto/KxOpenSslError.h"

#include <openssl/err.h>

namespace kx {

void OpenSslError::drain(const Sink& sink)
{
    int position = 0;
    while (const unsigned long code = ERR_get_error()) {
        // ERR_error_string without a buffer uses a static one shared by all threads.
        char description[256];
        ERR_error_string_n(code, description, sizeof description);
        sink(code, description, position);
        ++position;
    }
}

void OpenSslError::clear()
{
    ERR_clear_error();
}

} // namespace kx
