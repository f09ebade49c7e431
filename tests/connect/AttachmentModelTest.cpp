/*
 * Checks a list model that shows the attachments of one chat message and changes their status and
 * progress. The fixture fills a message with two attachments, with ids 7 and 9, and lets Qt's
 * model checker watch the model over it. The attachments are shared pointers, so a change made
 * through the model is also seen by copies of the message. The signal spies check that only real
 * changes are announced.
 */
#include "connect/AttachmentModel.h"

#include "models/ChatMessage.h"

#include "LogCapture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace kivo::test {
namespace {

using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;

// All attachments made here carry the same uuid, so the id is what tells them apart.
ChatMessageAttachmentSharedPtr attachment(uint id, const QString& name)
{
    auto a = ChatMessageAttachmentSharedPtr::create();
    a->id = id;
    a->uuid = QStringLiteral("m-1");
    a->fileName = name;
    a->status = ChatMessageAttachment::Sent;
    a->thumbnail = QStringLiteral("iVBOR");
    return a;
}

class AttachmentModelTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        message.hasAttachment = true;
        message.addAttachment(attachment(7, QStringLiteral("scan.pdf")));
        message.addAttachment(attachment(9, QStringLiteral("x-ray.png")));
        // Created after the attachments have been added: they go straight into the message without
        // insertion signals from the model, which the checker would report.
        tester = std::make_unique<QAbstractItemModelTester>(
            &model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    ChatMessage message;
    // Built from `message`, which must therefore be declared before it. The message is still empty
    // at that point and gets its attachments in SetUp().
    AttachmentModel model{message, nullptr};
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(AttachmentModelTest, SixNamedRolesOverTheMessagesList)
{
    EXPECT_EQ(model.roleNames().size(), 6);
    EXPECT_EQ(model.roleNames().value(257), QByteArray("id"));
    EXPECT_EQ(model.roleNames().value(262), QByteArray("thumbnail"));
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex second = model.index(1);
    EXPECT_EQ(model.data(second, AttachmentModel::IdRole).toUInt(), 9u);
    EXPECT_EQ(model.data(second, AttachmentModel::FileNameRole).toString(), QStringLiteral("x-ray.png"));
    EXPECT_EQ(model.data(second, AttachmentModel::StatusRole).toInt(), int(ChatMessageAttachment::Sent));
    EXPECT_FALSE(model.data(second, 0).isValid());
    // The roles run from 257 to 262, so 263 is the first number past them; 0 is Qt's display role,
    // which this model does not answer.
    EXPECT_FALSE(model.data(second, 263).isValid());
    EXPECT_FALSE(model.data(QModelIndex(), AttachmentModel::IdRole).isValid());
    EXPECT_EQ(model.rowForId(9), 1);
    EXPECT_EQ(model.rowForId(8), -1);

    ChatMessage none;
    EXPECT_EQ(AttachmentModel(none, nullptr).rowCount(), 0);
}

TEST_F(AttachmentModelTest, StatusAndProgressSignalOnlyRealChangesAndReachEveryHolder)
{
    const ChatMessage copy = message;
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    model.setStatus(0, ChatMessageAttachment::Sent);
    model.setStatus(5, ChatMessageAttachment::Sending);
    model.setStatus(-1, ChatMessageAttachment::Sending);
    // None of the three calls may signal: the first sets the status the attachment already has,
    // and rows 5 and -1 do not exist.
    EXPECT_EQ(changed.count(), 0);

    model.setStatus(0, ChatMessageAttachment::Sending);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
    // The copy was made before the change, yet shows it, because both messages point to the same
    // attachment object.
    EXPECT_EQ(copy.attachments().front()->status, int(ChatMessageAttachment::Sending));

    model.setProgress(1, 40);
    model.setProgress(1, 40);
    // One signal from the status and one from the progress; setting 40 a second time adds none.
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(model.data(model.index(1), AttachmentModel::ProgressRole).toInt(), 40);
}

TEST_F(AttachmentModelTest, AnUnknownAttachmentIsLoggedNotSignalled)
{
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    LogCapture::instance().clear();
    model.emitDataChanged(attachment(31, QStringLiteral("elsewhere.txt")));
    EXPECT_EQ(changed.count(), 0);
    // The message is accepted with one or two blanks before the id.
    EXPECT_TRUE(
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot find row for  31")) ||
        LogCapture::instance().contains(QsLogging::ErrorLevel, QStringLiteral("Cannot find row for 31")));

    model.emitDataChanged(message.attachments().back());
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
} // namespace kivo::test
