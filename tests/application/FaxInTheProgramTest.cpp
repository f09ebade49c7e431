// Fax in the program: the service's "fax_contacts" notice, sent through
// Kamailio, makes the signed-in user's fax contact table follow the
// service's list (and a failed fetch keeps the notice for later); a file sent
// from the main menu's "Send Fax" goes through the upload task to the
// service's "upload_to_kivostor" as a fax, and the archive server's notice
// marks it "Fax Sent" in the media page's list of faxes. The fax contact
// dialog is not part of the program yet: a stand-in chooser answers for it.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "TestKeys.h"

#include "Fault.h"
#include "duvoz/duvoz/dao/KxChangeNotificationDao.h"
#include "duvoz/duvoz/dao/fax/KxFaxContactDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"
#include "ui/models/MediaFileUploadListModel.h"

#include <QDir>
#include <QFile>
#include <QListView>

#include <map>
#include <string>

namespace {

using kivo::test::processEventsUntil;
using kivo::test::TestFaxContact;
using kivo::testservice::ServiceSip;

// Stands in for the fax contact dialog: picks the ward's night desk.
class NightDeskChooser : public FaxContactChooser
{
public:
    explicit NightDeskChooser(int* asked) : m_asked(asked) {}
    bool choose(FaxContactChoice* choice) override
    {
        ++*m_asked;
        *choice = {"+15550100", "+15550199", "Ward <3>", "Night desk", "g-ward"};
        return true;
    }

private:
    int* m_asked;
};

class FaxInTheProgram : public kivo::test::SignedInProgram
{
protected:
    // Alice's group has the archive server "stor-1", which carries faxes;
    // faxing is among her features.
    void beforeLoginWindow() override
    {
        service.withState([](kivo::test::ServiceState& state) {
            addArchiveGroup(state, QStringLiteral("stor-1"), kivo::test::OtherRsa2048Pem, QStringLiteral("g-ward"),
                            QStringLiteral("Ward 3"), QStringLiteral("W3"));
            state.userById(QStringLiteral("u1"))->features =
                QVariantMap{{QStringLiteral("fax_integration"), true}};
        });
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        UploadTargetChoosers::setFaxContactChooserFactory(nullptr);
        SignedInProgram::TearDown();
    }

    void serviceList(const QList<TestFaxContact>& list)
    {
        service.withState([&](kivo::test::ServiceState& state) { state.fax.contacts[alice.kivoId] = list; });
    }
    // The local table by uuid: "number|organisation|name".
    static std::map<std::string, std::string> table()
    {
        std::map<std::string, std::string> rows;
        for (const kx::FaxContact& c : kx::FaxContactDao::search("", 0, 0, *KxDatabase::database()))
            rows[c.uuid] += c.fax_number + "|" + c.organization + "|" + c.contact_name + ";";
        return rows;
    }
    static std::string storedErrors()
    {
        std::string errors;
        for (const kx::ChangeNotification& row : kx::ChangeNotificationDao::selectAll(*KxDatabase::database()))
            errors += row.subject + ":" + row.errors + ";";
        return errors;
    }
};

TEST_F(FaxInTheProgram, TheServicesNoticeMakesTheFaxContactsFollowItsList)
{
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    using Rows = std::map<std::string, std::string>;

    TestFaxContact mine{QStringLiteral("fx-mine"), QStringLiteral("+15550001"), QString(), QStringLiteral("Lab")};
    mine.userCreated = true;
    serviceList({mine, {QStringLiteral("fx-admin"), QStringLiteral("+15550002")}});
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return table() == Rows{{"fx-admin", "+15550002||;"}, {"fx-mine", "+15550001|Lab|;"}}; }, 20000))
        << storedErrors();
    const int mineId = kx::FaxContactDao::selectOneBy(kx::FaxContactDao::Uuid, "fx-mine", 0,
                                                      *KxDatabase::database())
                           .id;

    // The service changes one, drops one and adds one.
    mine.contactName = QStringLiteral("Ann");
    serviceList({mine, {QStringLiteral("fx-new"), QStringLiteral("+15550003")}});
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return table() == Rows{{"fx-mine", "+15550001|Lab|Ann;"}, {"fx-new", "+15550003||;"}}; }, 20000))
        << storedErrors();
    EXPECT_EQ(kx::FaxContactDao::selectOneBy(kx::FaxContactDao::Uuid, "fx-mine", 0, *KxDatabase::database()).id,
              mineId);
    EXPECT_TRUE(processEventsUntil([&] { return storedErrors().empty(); }, 10000)) << storedErrors();

    // A fetch the service fails keeps the table and the notice, with its code.
    service.addFault(QStringLiteral("get_fax_contacts"), kivo::test::Fault::httpStatus(500));
    serviceList({});
    fromService(ServiceSip::changeNotification("fax_contacts", "{}"));
    ASSERT_TRUE(processEventsUntil([&] { return storedErrors() == "fax_contacts:500;"; }, 20000))
        << storedErrors();
    EXPECT_EQ(table().size(), 2u);
}

TEST_F(FaxInTheProgram, AFileGoesAsAFaxFromTheMainMenuAndTheNoticeMarksItSent)
{
    int asked = 0;
    UploadTargetChoosers::setFaxContactChooserFactory(
        [&asked](QWidget*) { return std::unique_ptr<FaxContactChooser>(new NightDeskChooser(&asked)); });
    typeAndLogIn(alice);
    expectSignedInAndRegistered();
    RosterWidget* rosterWidget = roster();
    ASSERT_TRUE(rosterWidget);
    ASSERT_TRUE(processEventsUntil([&] { return rosterWidget->sendFaxAction()->isVisible(); }, 20000));

    const QString folder = home.filePath(QStringLiteral("ward scans"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString labs = folder + QStringLiteral("/labs.txt");
    {
        QFile file(labs);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Potassium 4.1 mmol/L\n");
    }
    const std::shared_ptr<bool> chosen = kivo::test::chooseInFileDialog(labs);
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> entry = kivo::test::pickFromMenuWhenShown(QStringLiteral("Send Fax"));
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(rosterWidget, QStringLiteral("Upload File")));
    ASSERT_TRUE(processEventsUntil([&] { return *entry; }, 10000));
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 30000))
        << "requests: " << service.requestCount(QStringLiteral("upload_to_kivostor"));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(*chosen);

    const QList<kivo::test::HttpRequest> requests = service.requests(QStringLiteral("upload_to_kivostor"));
    ASSERT_EQ(requests.size(), 1);
    const QVariantMap data = requests[0].data;
    EXPECT_EQ(data.value(QStringLiteral("upload_type")), QStringLiteral("FAX"));
    const QVariantMap target = data.value(QStringLiteral("upload_target")).toMap();
    EXPECT_EQ(target, (QVariantMap{{QStringLiteral("kivostor_kivo_id"), QStringLiteral("stor-1")},
                                   {QStringLiteral("number"), QStringLiteral("+15550100")},
                                   {QStringLiteral("voice_number"), QStringLiteral("+15550199")},
                                   {QStringLiteral("organization"), QStringLiteral("Ward <3>")},
                                   {QStringLiteral("contact_name"), QStringLiteral("Night desk")}}));

    // The media page lists it among the faxes; the archive server's notice marks it sent.
    MediaFilesWidget* browser = rosterWidget->mediaFilesWidget();
    ASSERT_TRUE(browser);
    auto* list = qobject_cast<MediaFileUploadListModel*>(browser->listView()->model());
    ASSERT_TRUE(list);
    EXPECT_EQ(list->shareType(), kx::MediaFileUpload::ShareType::Fax);
    ASSERT_TRUE(processEventsUntil([&] { return list->rowCount() == 1; }, 10000));
    EXPECT_EQ(list->entry(0).statusToUiText(), "Uploaded to Kivo Cloud");

    const QByteArray uuid = data.value(QStringLiteral("upload_uuid")).toByteArray();
    QByteArray checksum;
    for (const QVariant& file : data.value(QStringLiteral("media_files")).toList())
        checksum = file.toMap().value(QStringLiteral("checksum")).toByteArray();
    fromService(ServiceSip::changeNotification(
        "kivostor-upload-status",
        R"({"payload":{"upload_uuid":")" + uuid +
            R"(","upload_type":"FAX","upload_target":{"kivostor_kivo_id":"stor-1","number":"+15550100"},)"
            R"("media_files":[{"fileName":"labs.txt","checksum":")" +
            checksum + R"(","url":"f-fax"}],"status":{"code":201,"detailCode":0,"message":"Sent"}}})"));
    ASSERT_TRUE(processEventsUntil(
        [&] { return list->rowCount() == 1 && list->entry(0).statusToUiText() == "Fax Sent"; }, 20000))
        << list->entry(0).statusToUiText() << " " << storedErrors();
    EXPECT_EQ(list->entry(0).statusMessage, "kivoSTOR: Sent (code: 201, detail code: 0)");
}

} // namespace
