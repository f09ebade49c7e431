#pragma once

#include "LogCapture.h"
#include "VerboseLogs.h"
#include "duvoz/duvoz/model/KxSession.h"

#include <gtest/gtest.h>

#include <QString>

namespace kivo::test {

// Records are parsed for a signed-in user: the session holds her profile for
// the test (and is emptied again after it), every line is captured.
class SignedInTest : public ::testing::Test
{
protected:
    static constexpr const char* myKivoId = "k-me";

    void SetUp() override
    {
        kx::Session::instance()->setProfile({myKivoId, "me@clinic.example", "Me", "pw-secret"});
        LogCapture::instance().clear();
    }
    void TearDown() override { kx::Session::instance()->reset(); }

    static int linesAt(QsLogging::Level level)
    {
        int count = 0;
        for (const auto& line : LogCapture::instance().lines())
            count += line.level == level ? 1 : 0;
        return count;
    }
    static bool logged(QsLogging::Level level, const std::string& text)
    {
        return LogCapture::instance().contains(level, QString::fromStdString(text));
    }

    VerboseLogs verbose;
};

} // namespace kivo::test
