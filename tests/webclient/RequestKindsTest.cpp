// Every request the program sends is held to the bounds of its kind: the
// request types of the web client each name theirs, and the sources are read
// for every place a request leaves through Qt. A new request type, a new
// place that sends, or a new network access manager fails here until its
// bounds are chosen.
#include "ProgramSources.h"

#include "service/ReplyGuard.h"
#include "webclient/WebClient.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>

namespace kivo::test {
namespace {

TEST(RequestKindsTest, EveryRequestTypeHasTheBoundsOfItsKind)
{
    // The kind of every request type, by its name in the code.
    const QMap<QString, ReplyLimits::Kind> expected{
        {"Undefined", ReplyLimits::Json},
        {"Login", ReplyLimits::Json},
        {"Logout", ReplyLimits::Json},
        {"GetUserConfig", ReplyLimits::Json},
        {"GetContactPubKey", ReplyLimits::Json},
        {"CreateInvitation", ReplyLimits::Json},
        {"InvitationAction", ReplyLimits::Json},
        {"FindKivoUser", ReplyLimits::Json},
        {"PutFile", ReplyLimits::Upload},
        {"GetFile", ReplyLimits::Attachment},
        {"GetContactInfo", ReplyLimits::Json},
        {"GetContactEntityInfo", ReplyLimits::Json},
        {"GetGroupInfo", ReplyLimits::Json},
        {"GetKivoStorConfig", ReplyLimits::Json},
        // Avatars; the update package asks for its own kind (downloadUrl's).
        {"DownloadUrl", ReplyLimits::Avatar},
        {"GetKeyPair", ReplyLimits::Json},
        {"ResetPassword", ReplyLimits::Json},
        {"GetGroupKeyPair", ReplyLimits::Json},
        {"CreateMultiparty", ReplyLimits::Json},
        {"ModifyMultiparty", ReplyLimits::Json},
        {"GetMultiparty", ReplyLimits::Json},
        {"DeleteMultiparty", ReplyLimits::Json},
        {"SetPresenceStatus", ReplyLimits::Json},
        {"SendFeedback", ReplyLimits::Json},
        {"ReportIncident", ReplyLimits::Upload},
        {"ServiceReport", ReplyLimits::Json},
        {"GetSecuritySettings", ReplyLimits::Json},
        {"SetAvatar", ReplyLimits::Upload},
        {"UpdateGroupMembership", ReplyLimits::Json},
        {"GetGroupPagedContacts", ReplyLimits::Json},
        {"GetQuickMessages", ReplyLimits::Json},
        {"DeleteQuickMessages", ReplyLimits::Json},
        {"AddQuickMessages", ReplyLimits::Json},
        {"GetPagedContacts", ReplyLimits::Json},
        {"SearchContacts", ReplyLimits::Json},
        {"GetAllOnCallGroups", ReplyLimits::Json},
        {"GetOnCallGroup", ReplyLimits::Json},
        {"GetOnCallUpdates", ReplyLimits::Json},
        {"ModifyConversationsStatus", ReplyLimits::Json},
        {"UploadToEmrStatus", ReplyLimits::Json},
        {"CreateEncounter", ReplyLimits::Json},
        {"UpdateEncounter", ReplyLimits::Json},
        {"UpdateEscalatedCallNotifyInfo", ReplyLimits::Json},
        // kxlib's calls; its archive downloads and uploads set their own (holdReplyTo).
        {"KxKivoServer", ReplyLimits::Json},
        {"KxAnyServer", ReplyLimits::Json},
    };
    const QMetaEnum types = QMetaEnum::fromType<WebClient::RequestType>();
    QSet<QString> seen;
    for (int i = 0; i < types.keyCount(); ++i) {
        const QString name = QString::fromLatin1(types.key(i));
        seen.insert(name);
        ASSERT_TRUE(expected.contains(name))
            << "a new request type " << name.toStdString() << ": choose the bounds of its replies and list it here";
        EXPECT_EQ(WebClient::replyKindFor(WebClient::RequestType(types.value(i))), expected.value(name))
            << name.toStdString();
    }
    for (const QString& name : expected.keys())
        EXPECT_TRUE(seen.contains(name)) << name.toStdString() << " is no request type any more";
}

TEST(RequestKindsTest, EveryKindIsBoundedInSizeHeadersAndTime)
{
    for (ReplyLimits::Kind kind : {ReplyLimits::Json, ReplyLimits::Upload, ReplyLimits::Attachment,
                                   ReplyLimits::Archive, ReplyLimits::Avatar, ReplyLimits::Update}) {
        SCOPED_TRACE(ReplyLimits::kindName(kind));
        const ReplyLimits limits = ReplyLimits::forKind(kind);
        EXPECT_GT(limits.maxBodyBytes, 0);
        EXPECT_GT(limits.readBufferBytes, 0);
        EXPECT_LE(limits.readBufferBytes, limits.maxBodyBytes + 1) << "the network thread holds no more than the bound";
        EXPECT_GT(limits.maxHeaders, 0);
        EXPECT_GT(limits.maxHeaderBytes, 0);
        EXPECT_GT(limits.maxTotalMs, 0);
    }
    // A file the program receives is never larger than one it would send.
    EXPECT_LE(ReplyLimits::forKind(ReplyLimits::Attachment).maxBodyBytes,
              ReplyLimits::SendLimitBytes + ReplyLimits::FileOverheadBytes);
    EXPECT_LE(ReplyLimits::forKind(ReplyLimits::Archive).maxBodyBytes,
              ReplyLimits::SendLimitBytes + ReplyLimits::FileOverheadBytes);
    // An attachment is held to the size its message announced, never past the send limit.
    EXPECT_EQ(ReplyLimits::forKind(ReplyLimits::Attachment, 1000).maxBodyBytes,
              1000 + ReplyLimits::FileOverheadBytes);
    EXPECT_EQ(ReplyLimits::forKind(ReplyLimits::Attachment, 1LL << 40).maxBodyBytes,
              ReplyLimits::SendLimitBytes + ReplyLimits::FileOverheadBytes);
    // An update package offered with its size is held to it.
    EXPECT_EQ(ReplyLimits::forKind(ReplyLimits::Update, 1000).maxBodyBytes, 1000 + ReplyLimits::FileOverheadBytes);
}

TEST(RequestKindsTest, RequestsLeaveOnlyThroughTheGuardedManager)
{
    // Where requests are handed to Qt, each through a SwitchableNetworkAccessManager.
    const QSet<QString> sendingFiles{
        "service/BaseRestClient.cpp",     // the REST client base: its manager is the switchable one
        "webclient/FirewallDetector.cpp", // the connectivity probe: the switchable one unless given another
        "webclient/WebClient.cpp",        // JSON calls and downloads
        "webclient/WebClientFiles.cpp",   // multipart uploads
        "webclient/WebClientKxBridge.cpp" // kxlib's multipart requests to any URL
    };
    const QRegularExpression send(
        QStringLiteral(R"((->|\.)(get|post|put|deleteResource|sendCustomRequest|head)\s*\(\s*(request|QNetworkRequest)\b)"));
    QStringList unexpected;
    for (const ProgramLine& line : programCodeMatching(send)) {
        if (!sendingFiles.contains(line.path))
            unexpected << line.path + QLatin1Char(':') + QString::number(line.line) + QStringLiteral(": ") + line.code;
    }
    EXPECT_TRUE(unexpected.isEmpty()) << "a new place sends requests; send them through WebClient, or hold them to ReplyGuard's rules and list the file here:\n"
                                      << unexpected.join(QLatin1Char('\n')).toStdString();

    // The network access managers of the program: the guarded one, and the chat
    // page's, which answers only the program's own resources and files.
    const QRegularExpression manager(
        QStringLiteral(R"(\bnew\s+QNetworkAccessManager\b|\bQNetworkAccessManager\s+\w+\s*[({;]|:\s*public\s+QNetworkAccessManager\b)"));
    QStringList managers;
    for (const ProgramLine& line : programCodeMatching(manager))
        managers << line.path;
    managers.sort();
    EXPECT_EQ(managers, (QStringList{"service/SwitchableNetworkAccessManager.h",
                                     "ui/mainwindow/chat/ChatPageSettings.cpp"}))
        << managers.join(QLatin1Char(' ')).toStdString();
}

} // namespace
} // namespace kivo::test
