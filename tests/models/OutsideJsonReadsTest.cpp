// Every read of a member of JSON from outside that takes it through a plain
// conversion (toBool, toInt, toString, json::stringValue, rapidjson's Get…,
// a cast of a read) instead of the typed reading (RecordFields here,
// kx::json::Fields in kxlib), found by scanning the program's sources. Such a
// read takes "no" as true, 0.4 as 0, an object as "" and stores it.
//
// The readers already typed must stay so: a plain read in one of their files
// fails. The rest are listed with how many plain reads each has left, and
// whether what they read is the program's own saved form or still outside
// data read untyped; a new file with plain reads, or more of them in a listed
// file, fails until it reads through the typed reading or is listed here
// with its reason. A file with fewer than listed fails too, so the list is
// lowered as readers are typed.
#include "ProgramSources.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QRegularExpression>
#include <QStringList>

namespace {

using kivo::test::ProgramLine;
using kivo::test::programCodeMatching;

// A member read by key through a conversion that takes any type.
const QRegularExpression plainRead(QStringLiteral(
    // Qt's maps: map.value("key").toBool() and the like.
    R"(\.value\((?:QStringLiteral|QLatin1String)\("[^"]*"\)\)\.to(?:Bool|Int|UInt|LongLong|ULongLong|Double|String)\()"
    // kxlib's untyped accessors.
    R"(|\b(?:json::)?(?:stringValue|intValue|int64Value|boolValue|numberValue)\()"
    // rapidjson's.
    R"(|[\])]\.Get(?:String|Int|Int64|Uint|Uint64|Bool|Double)\(\))"
    // A cast of a number read without its range: quint16(server.integer("port")).
    R"(|\b(?:quint16|qint16|quint8|qint8|uint16_t|uint8_t)\([^()]*(?:\binteger\("[^"]*"\)|\b(?:toInt|toUInt|intValue)\())"));

// Where the untyped accessors and the typed readings themselves live.
const QStringList readingsThemselves = {
    QStringLiteral("duvoz/duvoz/util/KxJson.cpp"),
    QStringLiteral("duvoz/duvoz/util/KxJson.h"),
    QStringLiteral("duvoz/duvoz/util/KxJsonFields.cpp"),
    QStringLiteral("duvoz/duvoz/util/KxRapidJsonHelper.cpp"),
    QStringLiteral("duvoz/duvoz/util/KxRapidJsonHelper.h"),
    QStringLiteral("models/RecordFields.cpp"),
};

// Readers of outside data that read every member typed.
const QStringList typedReaders = {
    QStringLiteral("duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.cpp"),
    QStringLiteral("duvoz/duvoz/model/KxMediaFile.cpp"),
    QStringLiteral("duvoz/duvoz/model/KxMultiparty.cpp"),
    QStringLiteral("session/ChangeNotificationReceiver.cpp"),
    QStringLiteral("webclient/ProcessGetUserConfigDatabaseFunctor.cpp"),
    QStringLiteral("models/KivoUser.cpp"),
    QStringLiteral("models/KivoGroup.cpp"),
    QStringLiteral("models/KivoRole.cpp"),
    QStringLiteral("models/OnCallGroup.cpp"),
    QStringLiteral("models/OnCallGroupShift.cpp"),
    QStringLiteral("models/Census.cpp"),
    QStringLiteral("models/Metadata.cpp"),
};

enum class Reads {
    OwnSavedForm, // the program's own saved maps and settings, written by itself
    Outside,      // outside data still read untyped
};

struct Listed
{
    const char* path;
    int plainReads;
    Reads reads;
};

// clang-format off
const Listed remaining[] = {
    {"application/KivoApplicationUpdates.cpp", 4, Reads::Outside},
    {"core/connect/RiruDodevarEvents.cpp", 2, Reads::Outside},
    {"core/connect/RiruDodevarReceiving.cpp", 17, Reads::Outside},
    {"core/connect/StructuredAttachmentImport.cpp", 1, Reads::Outside},
    {"core/kivostor/KivoStorClient.cpp", 11, Reads::Outside},
    {"core/kivostor/KivoStoreQueryDelegate.cpp", 1, Reads::Outside},
    {"dao/KivoGroupDao.cpp", 1, Reads::OwnSavedForm},
    {"dao/UpdateProcessor.cpp", 1, Reads::Outside},
    {"debug/dashboard/KivoStorStatusQueryWidget.cpp", 5, Reads::Outside},
    {"debug/reportview/LogDatabaseViewer.cpp", 2, Reads::OwnSavedForm},
    {"duvoz/duvoz/controller/KxChangeNotificationProcessor.cpp", 4, Reads::Outside},
    {"duvoz/duvoz/log/cn/KxChangeNotificationLogRecordDao.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/model/KxDeviceStatus.cpp", 4, Reads::Outside},
    {"duvoz/duvoz/model/KxKivoRole.cpp", 6, Reads::Outside},
    {"duvoz/duvoz/model/KxKivoUser.cpp", 24, Reads::Outside},
    {"duvoz/duvoz/model/KxOnCallGroup.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/model/KxSecuritySettings.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/model/KxSipServerInfo.cpp", 3, Reads::Outside},
    {"duvoz/duvoz/model/assembla/KxAssemblaDocument.cpp", 19, Reads::Outside},
    {"duvoz/duvoz/model/assembla/KxAssemblaTicket.cpp", 8, Reads::Outside},
    {"duvoz/duvoz/model/assembla/KxAssemblaUser.cpp", 4, Reads::Outside},
    {"duvoz/duvoz/web/KxAmIKivoUserWebService.cpp", 9, Reads::Outside},
    {"duvoz/duvoz/web/KxGetContactPubKeyWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/KxGetDeviceStatusWebService.cpp", 1, Reads::Outside},
    {"duvoz/duvoz/web/KxGetFileWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/KxGetGroupKeypairWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/KxGetKeyPairWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/KxGetPresenceStatusWebService.cpp", 4, Reads::Outside},
    {"duvoz/duvoz/web/KxGetUserConfigWebService.cpp", 1, Reads::Outside},
    {"duvoz/duvoz/web/KxKivoMessageToNonKivoUserWebService.cpp", 3, Reads::Outside},
    {"duvoz/duvoz/web/KxLoginWebService.cpp", 13, Reads::Outside},
    {"duvoz/duvoz/web/KxRtcInitiateWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/KxSearchPatientsWebService.cpp", 11, Reads::Outside},
    {"duvoz/duvoz/web/KxUploadToKivoStorWebService.cpp", 18, Reads::Outside},
    {"duvoz/duvoz/web/KxWebClient.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/fax/KxGetFaxContactsWebService.cpp", 7, Reads::Outside},
    {"duvoz/duvoz/web/messaging/KxGetPagedMessagesBaseWebService.cpp", 1, Reads::Outside},
    {"duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.cpp", 2, Reads::Outside},
    {"duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.cpp", 8, Reads::Outside},
    {"models/Appointment.cpp", 1, Reads::Outside},
    {"models/ChatMessageAttachment.cpp", 8, Reads::Outside},
    {"session/Hl7MessageReceiver.cpp", 3, Reads::Outside},
    {"session/KeptWipeOrder.cpp", 7, Reads::OwnSavedForm},
    {"session/LoginFailure.cpp", 2, Reads::Outside},
    {"session/SavedLogin.cpp", 3, Reads::OwnSavedForm},
    {"sip/KivoSip.cpp", 5, Reads::Outside},
    {"sip/MembershipFilter.cpp", 3, Reads::Outside},
    {"ui/mainwindow/chat/ChatPageHtml.cpp", 2, Reads::Outside},
    {"webclient/ProcessGetGroupContactsPagedDatabaseFunctor.cpp", 2, Reads::Outside},
    {"webclient/ProcessGetPagedContactsDatabaseFunctor.cpp", 2, Reads::Outside},
    {"webclient/UserCredentials.cpp", 3, Reads::OwnSavedForm},
    {"webclient/WebClient.cpp", 1, Reads::Outside},
    {"webclient/WebClientContactInfo.cpp", 3, Reads::Outside},
    {"webclient/WebClientFiles.cpp", 2, Reads::Outside},
    {"webclient/WebClientGroupContacts.cpp", 1, Reads::Outside},
    {"webclient/WebClientInvitations.cpp", 13, Reads::Outside},
    {"webclient/WebClientKeys.cpp", 6, Reads::Outside},
    {"webclient/WebClientLogin.cpp", 18, Reads::Outside},
    {"webclient/WebClientMultiparty.cpp", 4, Reads::Outside},
    {"webclient/WebClientPagedContacts.cpp", 1, Reads::Outside},
    {"webclient/WebClientPresence.cpp", 3, Reads::Outside},
    {"webclient/WebClientReplyCheck.cpp", 4, Reads::Outside},
    {"webclient/WebClientReports.cpp", 4, Reads::Outside},
    {"webclient/WebClientUserConfig.cpp", 1, Reads::Outside},
    {"webclient/WebClientUserInfo.cpp", 8, Reads::OwnSavedForm},
};
// clang-format on

QMap<QString, QList<ProgramLine>> plainReadsByFile()
{
    QMap<QString, QList<ProgramLine>> byFile;
    for (const ProgramLine& line : programCodeMatching(plainRead)) {
        if (!readingsThemselves.contains(line.path))
            byFile[line.path].append(line);
    }
    return byFile;
}

QString lines(const QList<ProgramLine>& found)
{
    QStringList text;
    for (const ProgramLine& line : found)
        text << QStringLiteral("  %1:%2: %3").arg(line.path).arg(line.line).arg(line.code);
    return text.join(QLatin1Char('\n'));
}

TEST(OutsideJsonReadsTest, TheScanFindsTheReadsItLooksFor)
{
    // The pattern against the shapes of read it exists for, and what it leaves.
    const QStringList reads = {
        QStringLiteral(R"(payload.value(QStringLiteral("muted")).toBool())"),
        QStringLiteral(R"(map.value(QLatin1String("port")).toUInt())"),
        QStringLiteral(R"(file.checksum = stringValue(object, "checksum");)"),
        QStringLiteral(R"(const int code = json::intValue(status, "code");)"),
        QStringLiteral(R"(value["id"].GetString())"),
        QStringLiteral(R"(info.port = quint16(server.integer("port"));)"),
    };
    for (const QString& read : reads)
        EXPECT_TRUE(plainRead.match(read).hasMatch()) << read.toStdString();
    const QStringList typed = {
        QStringLiteral(R"(file.checksum = fields.text("checksum");)"),
        QStringLiteral(R"(info.port = quint16(server.integer("port", 0, 65535));)"),
        QStringLiteral(R"(const bool muted = payload.flag("muted");)"),
    };
    for (const QString& read : typed)
        EXPECT_FALSE(plainRead.match(read).hasMatch()) << read.toStdString();
}

TEST(OutsideJsonReadsTest, TypedReadersReadNothingPlain)
{
    const QMap<QString, QList<ProgramLine>> found = plainReadsByFile();
    for (const QString& path : typedReaders) {
        EXPECT_FALSE(kivo::test::programSource(path).isEmpty()) << "no such source: " << path.toStdString();
        EXPECT_TRUE(found.value(path).isEmpty())
            << path.toStdString() << " reads outside data untyped:\n" << lines(found.value(path)).toStdString();
    }
}

TEST(OutsideJsonReadsTest, EveryOtherPlainReadIsListedWithItsReason)
{
    const QMap<QString, QList<ProgramLine>> found = plainReadsByFile();
    QMap<QString, int> listed;
    for (const Listed& entry : remaining)
        listed.insert(QLatin1String(entry.path), entry.plainReads);
    QStringList ledger;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        ledger << QStringLiteral("{\"%1\", %2, Reads::?},").arg(it.key()).arg(it.value().size());

    for (auto it = found.constBegin(); it != found.constEnd(); ++it) {
        if (typedReaders.contains(it.key()))
            continue;
        const int count = it.value().size();
        EXPECT_TRUE(listed.contains(it.key()))
            << it.key().toStdString() << " reads members untyped and is not listed:\n"
            << lines(it.value()).toStdString();
        if (listed.contains(it.key())) {
            EXPECT_LE(count, listed.value(it.key()))
                << it.key().toStdString() << " has more untyped reads than listed:\n"
                << lines(it.value()).toStdString();
            EXPECT_GE(count, listed.value(it.key()))
                << it.key().toStdString() << " has fewer untyped reads than listed: lower its count";
        }
    }
    for (const Listed& entry : remaining)
        EXPECT_TRUE(found.contains(QLatin1String(entry.path)))
            << entry.path << " is listed but reads nothing untyped: take it off the list";
    if (HasFailure())
        ADD_FAILURE() << "The scan's list as it stands:\n" << ledger.join(QLatin1Char('\n')).toStdString();
}

} // namespace
