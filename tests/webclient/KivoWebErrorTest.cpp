/*
 * Checks KivoWebError as a plain value, with no network involved. One signed status holds either a
 * negated network error or an HTTP status, while jsonError and message hold what the server
 * reported inside a reply. The table tests set these fields directly and compare the resulting
 * text, the accessors that split the status, and the success flag. The others cover the
 * constructors and setters, and the reading of an error object from a parsed map.
 */
#include "webclient/KivoWebError.h"

#include <gtest/gtest.h>

namespace {

// An invalid QVariant leaves its member out of the object altogether. A null QString is still a
// valid QVariant, so passing QString() inserts an empty error_msg instead of omitting it.
QVariantMap errorObject(const QVariant& code, const QVariant& message)
{
    QVariantMap object;
    if (code.isValid())
        object.insert(QStringLiteral("error_code"), code);
    if (message.isValid())
        object.insert(QStringLiteral("error_msg"), message);
    return object;
}

TEST(KivoWebErrorTest, TextsOfEveryKindOfOutcome)
{
    // The rows fix an order of precedence. A message is used as it stands, with the code appended
    // when jsonError is set: 103 and "Gone" give "Gone (code 103)". Without a message the text is
    // made from jsonError first and from the status only after that.
    const struct
    {
        int status;
        int jsonError;
        const char* message;
        const char* text;
    } cases[] = {
        {200, 0, "", "Success"},
        {204, 0, "", "Success"},
        {0, 0, "", "Success"},
        // A failure never reads as success, whatever its status.
        {0, 0, "Could not open the file", "Could not open the file"},
        {200, 0, "Refused", "Refused"},
        {0, 103, "Gone", "Gone (code 103)"},
        {200, 103, "No longer a member", "No longer a member (code 103)"},
        {200, 103, "", "JSON error (code 103)"},
        {200, KivoWebError::UnnumberedServerError, "", "JSON error (code -1)"},
        {-5, 0, "", "Network error: -5"},
        {-1, 0, "", "Network error: -1"},
        {500, 0, "", "HTTP error: 500"},
        {404, 0, "Webserver error. Status code: 404", "Webserver error. Status code: 404"},
        {KivoWebError::InvalidReplyStatus, 0, "", "Webserver error. Invalid message (validation failed)"},
        {KivoWebError::TimedOutStatus, 0, "Network or webserver error. The request has timed out.",
         "Network or webserver error. The request has timed out."},
    };
    for (const auto& c : cases) {
        KivoWebError error(c.status);
        error.jsonError = c.jsonError;
        error.message = QString::fromUtf8(c.message);
        EXPECT_EQ(error.toString(), QString::fromUtf8(c.text)) << c.status << " " << c.jsonError;
    }
}

TEST(KivoWebErrorTest, CodesSplitByKind)
{
    // A non-zero errorCode() does not mean failure: 299 is returned as 299 although isSuccess() is
    // true, while 200 gives 0. A jsonError takes the place of the status, so 200 with 103 gives
    // 103.
    const struct
    {
        int status;
        int jsonError;
        int networkError;
        int httpStatus;
        int errorCode;
        bool success;
    } cases[] = {
        {200, 0, 0, 200, 0, true},
        {0, 0, 0, 0, 0, true},
        {299, 0, 0, 299, 299, true},
        {300, 0, 0, 300, 300, false},
        {404, 0, 0, 404, 404, false},
        {-1, 0, -1, 0, -1, false},
        {-4, 0, -4, 0, -4, false},
        {200, 103, 0, 200, 103, false},
        {0, 7, 0, 0, 7, false},
        // A reply that failed its schema is not a network error.
        {KivoWebError::InvalidReplyStatus, 0, 0, 0, KivoWebError::InvalidReplyStatus, false},
    };
    for (const auto& c : cases) {
        KivoWebError error(c.status);
        error.jsonError = c.jsonError;
        EXPECT_EQ(error.networkError(), c.networkError) << c.status;
        EXPECT_EQ(error.httpStatus(), c.httpStatus) << c.status;
        EXPECT_EQ(error.errorCode(), c.errorCode) << c.status;
        EXPECT_EQ(error.isSuccess(), c.success) << c.status;
    }
    // Qt numbers a refused connection 1, which is stored negated as -1. The status for an invalid
    // reply must differ from it, or the two could not be told apart.
    EXPECT_NE(KivoWebError(-int(1)).status, KivoWebError(KivoWebError::InvalidReplyStatus).status)
        << "a refused connection is not a schema failure";
    EXPECT_TRUE(KivoWebError(KivoWebError::TimedOutStatus).hasTimedOut());
    EXPECT_TRUE(KivoWebError(KivoWebError::InvalidReplyStatus).isInvalidReply());
}

TEST(KivoWebErrorTest, ConstructorsAndSetters)
{
    const KivoWebError fresh;
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.jsonError, 0);
    EXPECT_TRUE(fresh.message.isEmpty());

    // Two arguments mean a server code and its message, with the status left at 200. A single
    // argument is taken as the status itself.
    const KivoWebError server(103, QStringLiteral("M"));
    EXPECT_EQ(server.status, 200);
    EXPECT_EQ(server.jsonError, 103);
    EXPECT_EQ(server.toString(), QStringLiteral("M (code 103)"));

    KivoWebError error;
    // The setter takes Qt's positive number and stores it negated, so 5 becomes -5. Setting an
    // HTTP status then overwrites the same field, and nothing of the network error remains.
    error.setNetworkError(5);
    EXPECT_EQ(error.status, -5);
    EXPECT_EQ(error.networkError(), -5);
    error.setHttpStatus(502);
    EXPECT_EQ(error.status, 502);
    EXPECT_EQ(error, KivoWebError(502));
    EXPECT_NE(error, KivoWebError(503));
}

TEST(KivoWebErrorTest, FromMapReadsTheErrorObject)
{
    // The error object may sit under "Error" or be the map itself. Codes written as digits in a
    // string are converted, so "104" gives 104. A code that is missing, zero or not a number
    // becomes UnnumberedServerError, which keeps the error from reading as success.
    const struct
    {
        QVariantMap map;
        int jsonError;
        const char* message;
    } cases[] = {
        {{{QStringLiteral("Error"), errorObject(103, QStringLiteral("Gone"))}}, 103, "Gone"},
        {{{QStringLiteral("Error"), errorObject(QStringLiteral("104"), QStringLiteral("Removed"))}},
         104,
         "Removed"},
        {errorObject(QStringLiteral("7"), QStringLiteral("own members")), 7, "own members"},
        // An error object is an error even without a usable code.
        {{{QStringLiteral("Error"), errorObject(QStringLiteral("E1"), QStringLiteral("Odd code"))}},
         KivoWebError::UnnumberedServerError,
         "Odd code"},
        {{{QStringLiteral("Error"), errorObject(0, QString())}}, KivoWebError::UnnumberedServerError, ""},
        {errorObject(QVariant(), QStringLiteral("no code")), KivoWebError::UnnumberedServerError, "no code"},
        // Nothing of an error object: success.
        {{}, 0, ""},
        {{{QStringLiteral("kivo_id"), QStringLiteral("u1")}}, 0, ""},
        {{{QStringLiteral("Error"), QVariantMap()}}, 0, ""},
    };
    for (const auto& c : cases) {
        const KivoWebError error = KivoWebError::fromMap(c.map);
        // A map says nothing about the transport, so the status stays 200 in every row and
        // jsonError alone decides success.
        EXPECT_EQ(error.status, 200);
        EXPECT_EQ(error.jsonError, c.jsonError) << c.message;
        EXPECT_EQ(error.message, QString::fromUtf8(c.message));
        EXPECT_EQ(error.isSuccess(), c.jsonError == 0) << c.message;
    }
}

} // namespace
