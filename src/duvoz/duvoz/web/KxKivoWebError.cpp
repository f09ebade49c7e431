/*
 * Makes wrapped and application errors and turns an outcome into readable text.
 */
#include "duvoz/duvoz/web/KxKivoWebError.h"

namespace kx::web {

// Only the inner error's text survives. The fixed status lies outside 200 to 299, so even a
// wrapped success counts as a failure.
KivoWebError::KivoWebError(const std::string& context, const KivoWebError& inner)
    : m_status(WrappedErrorStatus), m_message(context + ": " + inner.toString())
{}

KivoWebError KivoWebError::fromMessage(const std::string& text)
{
    return KivoWebError(ApplicationErrorStatus, 0, text);
}

KivoWebError KivoWebError::applicationError(const std::string& text)
{
    return KivoWebError(ApplicationErrorStatus, 0, "Application error: " + text);
}

std::string KivoWebError::toString() const
{
    if (isSuccess())
        return "Success";
    // The JSON error goes first: status 200 with code 1 and the message "x" gives "x (code 1)".
    if (m_jsonError != 0)
        return (m_message.empty() ? std::string("JSON error") : m_message) + " (code " +
               std::to_string(m_jsonError) + ")";
    if (!m_message.empty())
        return m_message;
    if (m_status > 0)
        return "HTTP error: " + std::to_string(m_status);
    return "Network error: " + std::to_string(m_status);
}

} // namespace kx::web
