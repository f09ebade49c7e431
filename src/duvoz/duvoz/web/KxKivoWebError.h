#pragma once

#include <string>

namespace kx::web {

// The outcome of a kxlib web call, a plain value. The status is an HTTP
// status when positive and a transport error, negated, when negative; 0 means
// no status at all. A server error object gives status 200 with its code as
// the JSON error. The call succeeded exactly when isSuccess() says so; every
// handler of the library uses that one test.
class KivoWebError
{
public:
    // An error of the application itself, not of the transport or the server.
    static constexpr int ApplicationErrorStatus = 999999;
    // An error wrapped with the context it happened in.
    static constexpr int WrappedErrorStatus = 999998;
    // A reply that arrived but cannot be used: status 200 with this code.
    static constexpr int UnusableReplyCode = 1;
    // The JSON error of a server error object whose "error_code" is missing,
    // not a number or 0: still an error, never mistaken for success. The
    // desktop web client reports such an object with the same number.
    static constexpr int UnnumberedServerError = -1;
    // Work accepted and kept, to be done later (HTTP's "Accepted"): nothing
    // failed, so it is a success, which isQueued() tells from a finished one.
    static constexpr int QueuedStatus = 202;

    explicit KivoWebError(int status = 0) : m_status(status) {}
    // Status 200: the server answered, with this error.
    KivoWebError(int jsonError, const std::string& message)
        : m_status(200), m_jsonError(jsonError), m_message(message)
    {}
    KivoWebError(int status, int jsonError, const std::string& message)
        : m_status(status), m_jsonError(jsonError), m_message(message)
    {}
    // The inner error's text behind the context: "context: inner".
    KivoWebError(const std::string& context, const KivoWebError& inner);

    static KivoWebError fromMessage(const std::string& text);
    // "Application error: " and the text.
    static KivoWebError applicationError(const std::string& text);
    static KivoWebError queued(const std::string& text) { return KivoWebError(QueuedStatus, 0, text); }

    bool isSuccess() const
    {
        return m_jsonError == 0 && (m_status == 0 || (m_status >= 200 && m_status <= 299));
    }

    bool isQueued() const { return m_status == QueuedStatus && m_jsonError == 0; }
    // The server answered that this request is wrong as it stands: a 4xx
    // status other than 401 (a login to renew), 408 (a timeout) or 429 (too
    // many requests). The same request would get the same answer.
    bool isRefusal() const
    {
        return m_status >= 400 && m_status <= 499 && m_status != 401 && m_status != 408 && m_status != 429;
    }

    int status() const { return m_status; }
    int jsonError() const { return m_jsonError; }
    const std::string& message() const { return m_message; }
    // The negated transport error; 0 for a status of the server.
    int networkError() const { return m_status <= 0 ? m_status : 0; }
    int httpStatus() const { return m_status >= 0 ? m_status : 0; }

    // Transport codes are numbered from 1, as Qt numbers its network errors;
    // they are stored negated, so none of them can read as an HTTP status.
    void setNetworkError(int code) { m_status = -code; }
    void setHttpStatus(int status) { m_status = status; }
    void setJsonError(int code) { m_jsonError = code; }
    void setMessage(const std::string& message) { m_message = message; }

    // "Success" for a success, whatever the message; otherwise the message
    // with the JSON error code, or a text made from the status.
    std::string toString() const;

    bool operator==(const KivoWebError& other) const
    {
        return m_status == other.m_status && m_jsonError == other.m_jsonError && m_message == other.m_message;
    }
    bool operator!=(const KivoWebError& other) const { return !(*this == other); }

private:
    int m_status = 0;
    int m_jsonError = 0;
    std::string m_message;
};

} // namespace kx::web
