#pragma once

#include "FakeDBusServices.h"

#include <QByteArray>
#include <QDBusConnection>

#include <gtest/gtest.h>

namespace kivo::test {

// A private bus for a fake logind and the client's connection to it. The
// process's $XDG_SESSION_ID is set aside meanwhile, so only the fake's
// answer by process id finds a session.
class LogindTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!bus.isRunning())
            GTEST_SKIP() << bus.error().toStdString();
        client = bus.connect(QStringLiteral("client"));
        m_sessionId = qgetenv("XDG_SESSION_ID");
        qunsetenv("XDG_SESSION_ID");
    }
    void TearDown() override
    {
        if (!m_sessionId.isNull())
            qputenv("XDG_SESSION_ID", m_sessionId);
    }

    PrivateDBus bus;
    QDBusConnection client{QString()};

private:
    QByteArray m_sessionId;
};

} // namespace kivo::test
