/*
 * Checks the texts shown for message delivery codes and for the entries of a message's status log.
 * The log's own code table comes first, and codes without an entry there fall through to the
 * delivery status texts. Full entry texts then add the person concerned, found through an
 * installed lookup, or the number of recipients. The last test covers when an entry or a log
 * counts as empty.
 */
#include "models/MessageStatusLog.h"
#include "FakeContactLookup.h"
#include "models/DeliveryStatus.h"

#include <gtest/gtest.h>

namespace {

using kivo::test::InstalledLookup;

TEST(DeliveryStatus, Texts)
{
    // Codes from 500 to 599 share one text that includes the number, but 503 has a text of its
    // own. The neighbours 499 and 600 mark the ends of that range. Numbers in a gap, such as 1006
    // between 1005 and 1007, give "Unknown error" with the code.
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {0, "Sending"},
        {200, "Delivered"},
        {202, "Waiting for Recipient"},
        {298, "Read"},
        {299, "Synced"},
        {404, "Recipient not found"},
        {407, "Error. Authentication required"},
        {408, "Sending timed out"},
        {491, "Pending. Network error"},
        {493, "Pending. Encryption error"},
        {503, "Pending (503)"},
        {1000, "Pending. Cannot get public key"},
        {1001, "Pending. Public key mismatch"},
        {1002, "Cancelled"},
        {1003, "Server error. File not found"},
        {1004, "Server error"},
        {1005, "Sender error. Missing URL"},
        {1007, "Error. Too many retries"},
        {1008, "Application error. File not found"},
        {1012, "Error. Cannot determine recipient type"},
        {1104, "Error. Recipient not a contact"},
        {1105, "Error. Not a member of group"},
        {1106, "Error. PK not set for contact"},
        {500, "Pending. Server error (500)"},
        {502, "Pending. Server error (502)"},
        {599, "Pending. Server error (599)"},
        {499, "Unknown error (499)"},
        {600, "Unknown error (600)"},
        {1006, "Unknown error (1006)"},
        {15, "Unknown error (15)"},
        {-1, "Unknown error (-1)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DeliveryStatus::text(c.code), QString::fromUtf8(c.text)) << c.code;
}

TEST(MessageStatusLog, CodeTexts)
{
    // The log's text wins where both tables could answer: -1 gives "Text From Server" here, while
    // DeliveryStatus alone calls it an unknown error.
    const struct
    {
        int code;
        const char* text;
    } cases[] = {
        {1, "Created"},
        {2, "Sending..."},
        {3, "Received (by this device)"},
        {4, "Sending Ack..."},
        {5, "Ack Received"},
        {6, "Read"},
        {7, "Ack Sent"},
        {8, "Ack Delivered"},
        {9, "Ack Synced"},
        {10, "Sent"},
        {11, "Received (by another device)"},
        {12, "Recalled"},
        {13, "Sent to KivoSTOR"},
        {14, "Push Notification Sent By Server"},
        {16, "Pending for KivoSTOR"},
        {17, "Permanent KivoSTOR Failure"},
        {18, "Response Received"},
        {200, "Delivered"},
        {202, "Waiting for Recipient"},
        {204, "User Logged Out"},
        {299, "Synced"},
        {-1, "Text From Server"},
        // Codes without a text of their own take the delivery status text.
        {0, "Sending"},
        {15, "Unknown error (15)"},
        {404, "Recipient not found"},
        {1007, "Error. Too many retries"},
        {502, "Pending. Server error (502)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageStatusLog::statusToText(c.code), QString::fromUtf8(c.text)) << c.code;
}

// GoogleTest builds a new fixture for each test, so the lookup is installed before SetUp runs and
// is removed when the test ends.
class MessageStatusTextTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // U1 is the one known user; X9 in the table below is left out to get the "unknown user"
        // text.
        lookup->addUser(QStringLiteral("U1"), QStringLiteral("Doe"), QStringLiteral("John"));
    }

    // Builds an entry from just the fields that shape its text. The recipient count belongs to the
    // message and is passed in separately.
    static QString text(int code, const char* kivoId, const char* statusText, int recipients)
    {
        MessageStatusLog::Entry entry;
        entry.status = code;
        entry.kivoId = QString::fromUtf8(kivoId);
        entry.text = QString::fromUtf8(statusText);
        return entry.statusText(recipients, QSqlDatabase());
    }

    InstalledLookup lookup;
};

TEST_F(MessageStatusTextTest, FullTexts)
{
    // With a kivo id the person is named and the recipient count has no effect: Delivered with 3
    // recipients still reads "Delivered to Doe, John". Without one, Delivered to more than one
    // recipient becomes "Delivered to all", even when a server text is present; code 202 gets no
    // such ending. A server text is otherwise followed by the code in brackets, as in "Mailbox
    // full (-1)".
    const struct
    {
        int code;
        const char* kivoId;
        const char* statusText;
        int recipients;
        const char* text;
    } cases[] = {
        // The joining word depends on the code.
        {6, "U1", "", 1, "Read by Doe, John"},
        {7, "U1", "", 1, "Ack Sent by Doe, John"},
        {12, "U1", "", 1, "Recalled by Doe, John"},
        {5, "U1", "", 1, "Ack Received from Doe, John"},
        {18, "U1", "", 1, "Response Received from Doe, John"},
        {13, "U1", "", 1, "Sent to KivoSTOR Doe, John"},
        {16, "U1", "", 1, "Pending for KivoSTOR Doe, John"},
        {200, "U1", "", 3, "Delivered to Doe, John"},
        {10, "U1", "", 1, "Sent to Doe, John"},
        {15, "U1", "", 1, "Unknown error (15) to Doe, John"},
        // Someone not in the user table.
        {6, "X9", "", 1, "Read by unknown user (X9)"},
        // A text that came with the status replaces the code's text.
        {6, "U1", "seen on phone", 1, "Doe, John: seen on phone (6)"},
        {-1, "X9", "over quota", 1, "unknown user (X9): over quota (-1)"},
        // No one person concerned.
        {200, "", "", 1, "Delivered"},
        {200, "", "", 0, "Delivered"},
        {200, "", "", 3, "Delivered to all"},
        {200, "", "server said", 3, "Delivered to all"},
        {202, "", "", 3, "Waiting for Recipient"},
        {-1, "", "Mailbox full", 1, "Mailbox full (-1)"},
        {-1, "", "", 1, "Text From Server"},
        {15, "", "", 1, "Unknown error (15)"},
        {0, "", "", 1, "Sending"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.code, c.kivoId, c.statusText, c.recipients), QString::fromUtf8(c.text)) << c.text;
}

TEST(MessageStatusLog, Emptiness)
{
    MessageStatusLog::Entry entry;
    EXPECT_TRUE(entry.isEmpty());
    EXPECT_EQ(entry.id, 0);
    EXPECT_EQ(entry.messageId, 0);
    EXPECT_EQ(entry.timestamp, 0u);
    // Setting the status is enough to make an entry count as filled, with no id, message id or
    // time.
    entry.status = MessageStatusLog::TextFromServer;
    EXPECT_FALSE(entry.isEmpty());

    EXPECT_TRUE(MessageStatusLog().isEmpty());
    EXPECT_EQ(MessageStatusLog().messageId, 0);
    // A message id alone does not fill a log; it stays empty until an entry is added.
    MessageStatusLog log(42);
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(log.messageId, 42);
    log.entries.append(entry);
    EXPECT_FALSE(log.isEmpty());
}

} // namespace
