#include "service/RestError.h"

#include <gtest/gtest.h>

namespace {

RestError error(int networkError, int httpStatus, int apiError, int applicationError,
                const QString& message = {})
{
    RestError value;
    value.networkError = networkError;
    value.httpStatus = httpStatus;
    value.apiError = apiError;
    value.applicationError = applicationError;
    value.message = message;
    value.requestId = 7;
    return value;
}

TEST(RestErrorTest, ToStringNamesEachFailureWithItsSeparator)
{
    const struct
    {
        RestError value;
        QString text;
    } cases[] = {
        {error(0, 404, 0, 0), QStringLiteral("HTTP status: 404")},
        {error(7, 0, 0, 0, QStringLiteral("M")), QStringLiteral("M, HTTP status: 0, Network error: 7")},
        {error(0, 200, 12, 0), QStringLiteral("API error code: 12")},
        {error(0, 200, 12, 0, QStringLiteral("M")), QStringLiteral("M; API error code: 12")},
        {error(0, 500, 3, 0), QStringLiteral("API error code: 3, HTTP status: 500")},
        {error(0, 204, 0, 0), QString()},
        {error(4, 0, 0, 0), QStringLiteral("HTTP status: 0, Network error: 4")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.value.toString(), c.text) << c.text.toStdString();
}

TEST(RestErrorTest, WhatCountsAsAnError)
{
    const struct
    {
        const char* name;
        RestError value;
        bool isError;
        bool isHttpError;
    } cases[] = {
        {"success", error(0, 200, 0, 0), false, false},
        {"no status yet", error(0, 0, 0, 0), false, true},
        {"redirect status", error(0, 302, 0, 0), true, true},
        {"not found", error(0, 404, 0, 0), true, true},
        {"network error", error(5, 0, 0, 0), true, true},
        {"api error", error(0, 200, 103, 0), true, false},
        {"wrong content type", error(0, 200, 0, RestError::WrongContentType), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.isError(), c.isError) << c.name;
        EXPECT_EQ(bool(c.value), c.isError) << c.name;
        EXPECT_EQ(c.value.isHttpError(), c.isHttpError) << c.name;
    }
}

} // namespace
