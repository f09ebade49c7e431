/*
 * Pins down how one error value combines a status with a JSON code, and how success, text and the
 * HTTP or network view follow from them. A negative status is a network error and a positive one
 * an HTTP status, while a code other than 0 means failure even with status 200. A lone number sets
 * the status, as in KivoWebError(404), but a number followed by a text sets the code, as in
 * KivoWebError(7, "").
 */
#include "duvoz/duvoz/web/KxKivoWebError.h"

#include <gtest/gtest.h>

using kx::web::KivoWebError;

namespace {

TEST(KxKivoWebErrorTest, ToStringTellsSuccessStatusAndCode)
{
    // A message replaces the generated text except on success, where it is dropped. A code is
    // appended to it and hides the status: -2 with 103 and "Gone" gives "Gone (code 103)".
    const struct
    {
        KivoWebError error;
        const char* text;
    } cases[] = {
        {KivoWebError(0), "Success"},
        {KivoWebError(200), "Success"},
        {KivoWebError(204), "Success"},
        {KivoWebError(299), "Success"},
        {KivoWebError(204, 0, "ignored on success"), "Success"},
        {KivoWebError(404), "HTTP error: 404"},
        {KivoWebError(300), "HTTP error: 300"},
        {KivoWebError(-3), "Network error: -3"},
        {KivoWebError(-4), "Network error: -4"},
        {KivoWebError(500, 0, "Gateway broke"), "Gateway broke"},
        {KivoWebError(1, "Empty private key from webserver"), "Empty private key from webserver (code 1)"},
        {KivoWebError(7, ""), "JSON error (code 7)"},
        {KivoWebError(-2, 103, "Gone"), "Gone (code 103)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.error.toString(), c.text);
    }
}

TEST(KxKivoWebErrorTest, SuccessIsNoJsonErrorAndNoOrA2xxStatus)
{
    EXPECT_TRUE(KivoWebError(0).isSuccess());
    EXPECT_TRUE(KivoWebError(201).isSuccess());
    EXPECT_FALSE(KivoWebError(199).isSuccess());
    EXPECT_FALSE(KivoWebError(300).isSuccess());
    EXPECT_FALSE(KivoWebError(-1).isSuccess());
    EXPECT_FALSE(KivoWebError(12, "text").isSuccess()); // status 200
    EXPECT_FALSE(KivoWebError::applicationError("x").isSuccess());
}

TEST(KxKivoWebErrorTest, ApplicationAndWrappedErrors)
{
    const KivoWebError inner = KivoWebError::applicationError("no key");
    EXPECT_EQ(inner.status(), 999999);
    EXPECT_EQ(inner.jsonError(), 0);
    EXPECT_EQ(inner.message(), "Application error: no key");

    // Wrapping puts the context before the inner error's text and takes the status 999998, which
    // tells it from a plain application error.
    const KivoWebError wrapped("sending", inner);
    EXPECT_EQ(wrapped.status(), 999998);
    EXPECT_EQ(wrapped.jsonError(), 0);
    EXPECT_EQ(wrapped.message(), "sending: Application error: no key");
    EXPECT_EQ(KivoWebError("c", KivoWebError(404)).message(), "c: HTTP error: 404");

    const KivoWebError plain = KivoWebError::fromMessage("as is");
    EXPECT_EQ(plain.status(), 999999);
    EXPECT_EQ(plain.message(), "as is");
}

TEST(KxKivoWebErrorTest, NetworkErrorsAreNegativeHttpStatusesPositive)
{
    EXPECT_EQ(KivoWebError(-5).networkError(), -5);
    EXPECT_EQ(KivoWebError(-5).httpStatus(), 0);
    EXPECT_EQ(KivoWebError(404).networkError(), 0);
    EXPECT_EQ(KivoWebError(404).httpStatus(), 404);

    KivoWebError error;
    error.setNetworkError(6); // Qt's numbering: positive
    EXPECT_EQ(error.status(), -6);
    EXPECT_EQ(error.networkError(), -6);
    EXPECT_EQ(error.httpStatus(), 0);
    EXPECT_EQ(error.toString(), "Network error: -6");
    // Both kinds share the one status, so setting an HTTP status clears the network error.
    error.setHttpStatus(503);
    EXPECT_EQ(error.status(), 503);
    EXPECT_EQ(error.networkError(), 0);
}

} // namespace
