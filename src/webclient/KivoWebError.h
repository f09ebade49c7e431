#pragma once

#include <QString>
#include <QVariantMap>

// The outcome of a desktop web call, handed to callbacks. `status` is the HTTP
// status when positive and a negated QNetworkReply::NetworkError when
// negative; a server error is status 200 with its error code in `jsonError`.
// A call starts from status 200, no JSON error and no message: success.
//
// Every kind of failure has a value of its own, so a caller never has to
// guess: a refused connection (-1) is not a reply that failed its schema
// (InvalidReplyStatus), and a server error object without a usable code still
// carries a non-zero `jsonError` (UnnumberedServerError).
struct KivoWebError
{
    // The request was abandoned by the client's time-out watch; the same
    // number as a negated QNetworkReply::TimeoutError, which means the same.
    static constexpr int TimedOutStatus = -4;
    // The reply arrived but its body failed its schema check. Below every
    // negated QNetworkReply::NetworkError (they end at 499).
    static constexpr int InvalidReplyStatus = -1000;
    // The reply was good but what it carried could not be stored locally.
    static constexpr int LocalStoreFailedStatus = -1001;
    // The reply's main object (a chat) was stored, but a clinical record it
    // carried could not be read or stored.
    static constexpr int RecordImportFailedStatus = -1002;
    // The reply broke a rule the client holds every reply to (its size, its
    // headers, an encoding it did not ask for): cut, never a user's cancel.
    static constexpr int ReplyRefusedStatus = -1003;
    // `jsonError` of an error object whose "error_code" is absent, not a
    // number or 0: still an error, never mistaken for success.
    static constexpr int UnnumberedServerError = -1;

    KivoWebError() = default;
    explicit KivoWebError(int status) : status(status) {}
    KivoWebError(int jsonError, const QString& message) : jsonError(jsonError), message(message) {}

    // Status 200 with the server's error object: the map's "Error" member when
    // it has one, else the map itself ("error_code", "error_msg"). A map
    // without either member is success.
    static KivoWebError fromMap(const QVariantMap& map);

    // The status when it is 0 or a negated network error (the number stays
    // negative); else 0.
    int networkError() const;
    // The status when it is 0 or positive; else 0.
    int httpStatus() const;
    // jsonError when there is one; else the status unless it is 0 or 200; else 0.
    int errorCode() const;
    void setNetworkError(int error) { status = -error; }
    void setHttpStatus(int httpStatus) { status = httpStatus; }

    // No JSON error and a status of 0 or 200 to 299.
    bool isSuccess() const;
    bool isError() const { return !isSuccess(); }
    bool hasTimedOut() const { return status == TimedOutStatus; }
    bool isInvalidReply() const { return status == InvalidReplyStatus; }

    // "Success" only for a success without a message; otherwise the message
    // with the server's code, the message, or the number of the failure.
    QString toString() const;

    bool operator==(const KivoWebError& other) const
    {
        return status == other.status && jsonError == other.jsonError && message == other.message;
    }
    bool operator!=(const KivoWebError& other) const { return !(*this == other); }

    int status = 200;
    int jsonError = 0;
    QString message;
};
