#include "core/OpenSslError.h"
#include "LogCapture.h"

#include <QRegularExpression>
#include <QStringList>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <gtest/gtest.h>

using core::OpenSslError;
using kivo::test::LogCapture;

namespace {

class OpenSslErrorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ERR_clear_error();
        LogCapture::instance().clear();
    }

    // Two failures queued as OpenSSL queues them: a cipher's, then a reader's.
    static void queueTwoErrors()
    {
        ERR_raise(ERR_LIB_EVP, EVP_R_BAD_DECRYPT);
        ERR_raise(ERR_LIB_PEM, PEM_R_NO_START_LINE);
    }

    static QStringList loggedErrors()
    {
        QStringList texts;
        for (const auto& line : LogCapture::instance().lines()) {
            if (line.level == QsLogging::ErrorLevel)
                texts << line.text;
        }
        return texts;
    }
};

// Each error on a line of its own: what failed, the code, OpenSSL's reason,
// and the position set off from the reason so that neither runs into the other.
TEST_F(OpenSslErrorTest, EveryQueuedErrorIsALineSayingWhatFailedAndWhy)
{
    const QRegularExpression first(QStringLiteral(
        "^Decryption error \\(at final\\): [0-9]+ error:[0-9A-F]{8}:[^\\n]*:bad decrypt, level: 0$"));
    const QRegularExpression second(QStringLiteral(
        "^Decryption error \\(at final\\): [0-9]+ error:[0-9A-F]{8}:[^\\n]*:no start line, level: 1$"));

    queueTwoErrors();
    const QStringList lines =
        OpenSslError::getAndClearError("Decryption error (at final):").split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(first.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(second.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_EQ(ERR_peek_error(), 0u);

    // The log gets the same lines.
    queueTwoErrors();
    OpenSslError::logAndClearError("Decryption error (at final):");
    const QStringList logged = loggedErrors();
    ASSERT_EQ(logged.size(), 2);
    EXPECT_TRUE(logged[0].contains(lines[0])) << logged[0].toStdString();
    EXPECT_TRUE(logged[1].contains(lines[1])) << logged[1].toStdString();
    EXPECT_EQ(ERR_peek_error(), 0u);
}

TEST_F(OpenSslErrorTest, AnEmptyQueueStillGivesATextButNoLogLine)
{
    EXPECT_EQ(OpenSslError::getAndClearError("Invalid encryption key:"),
              QStringLiteral("Invalid encryption key"));
    OpenSslError::logAndClearError("Invalid encryption key:");
    EXPECT_TRUE(loggedErrors().isEmpty());
}

} // namespace
