// Sending a file to the archive from the program's own main menu: Alice's
// two groups each have an archive server (accounts of the test service), so
// "Upload to kivoStor" asks for the file, then for the destination, which
// she saves as her default; the upload reaches the service's
// "upload_to_kivostor" for that server and the outcome shows over the
// window, with the media page on the archive uploads. A second upload goes
// to the default without asking and fails at the service; "Upload again"
// from its row sends it. EMR and fax entries stay hidden while the program
// has no patient or fax chooser.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "SheetEnding.h"
#include "TestKeys.h"

#include "Fault.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/media/ChooseKivoStorDialog.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/PopupSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QListView>

namespace {

using kivo::test::processEventsUntil;

class MediaUploadInTheProgram : public kivo::test::SignedInProgram
{
protected:
    void beforeLoginWindow() override
    {
        service.withState([](kivo::test::ServiceState& state) {
            const struct
            {
                const char* server;
                const char* pem;
                const char* group;
                const char* name;
            } archives[] = {{"stor-1", kivo::test::OtherRsa2048Pem, "g-ward", "Ward 3"},
                            {"stor-2", kivo::test::Rsa2048Pem, "g-lab", "Lab"}};
            for (const auto& a : archives) {
                kivo::test::TestUser archive;
                archive.kivoId = QString::fromLatin1(a.server);
                archive.email = archive.kivoId + QStringLiteral("@example.test");
                archive.password = QStringLiteral("Stor-pw-1");
                archive.publicKey =
                    QString::fromStdString(kx::EvpKey::readPrivateKey(a.pem, std::string()).publicKeyPem());
                state.addUser(archive);
                kivo::test::TestGroup group{QString::fromLatin1(a.group), QString::fromLatin1(a.name),
                                            QString::fromLatin1(a.group)};
                group.kivoStorInfo = QVariantMap{
                    {QStringLiteral("kivo_id"), archive.kivoId},
                    {QStringLiteral("sip_uri"), QStringLiteral("sip:%1@example.test").arg(archive.kivoId)}};
                state.addGroup(group);
                state.userById(QStringLiteral("u1"))->groups << group.kivoId;
            }
        });
    }

    void TearDown() override
    {
        kivo::test::endEverySheet();
        SignedInProgram::TearDown();
    }

    // Picks the destination in the chooser once it shows, with "Save as
    // default"; what it listed goes into `listed`.
    static std::shared_ptr<QStringList> chooseDestination(const QString& item)
    {
        auto listed = std::make_shared<QStringList>();
        auto* timer = new QTimer(qApp);
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(30000));
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [timer, deadline, item, listed] {
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* dialog = qobject_cast<ChooseKivoStorDialog*>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                timer->deleteLater();
                QComboBox* combo = dialog->form()->comboBox;
                for (int i = 0; i < combo->count(); ++i)
                    *listed << combo->itemText(i);
                combo->setCurrentIndex(combo->findText(item));
                dialog->form()->checkBox->setChecked(true);
                dialog->form()->buttonBox->button(QDialogButtonBox::Ok)->click();
                return;
            }
            if (deadline->hasExpired())
                timer->deleteLater();
        });
        timer->start();
        return listed;
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString folder = home.filePath(QStringLiteral("ward scans"));
        QDir().mkpath(folder);
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // An entry of the main menu's "Upload File" submenu, picked as a user would.
    bool fromUploadMenu(RosterWidget* roster, const QString& text)
    {
        const std::shared_ptr<bool> entry = kivo::test::pickFromMenuWhenShown(text);
        const bool opened = kivo::test::chooseFromMainMenu(roster, QStringLiteral("Upload File"));
        processEventsUntil([&] { return *entry; }, 10000);
        return opened && *entry;
    }

    QString uploadedTo(int request)
    {
        const QList<kivo::test::HttpRequest> requests =
            service.requests(QStringLiteral("upload_to_kivostor"));
        return requests.value(request)
            .data.value(QStringLiteral("upload_target"))
            .toMap()
            .value(QStringLiteral("kivostor_kivo_id"))
            .toString();
    }
};

TEST_F(MediaUploadInTheProgram, TheMainMenuSendsAFileToTheChosenArchiveAndAFailedOneGoesAgain)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    ASSERT_TRUE(roster);
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    ASSERT_TRUE(browser);
    // The user's groups arrived with the configuration.
    ASSERT_TRUE(processEventsUntil([] { return MediaFilesWidget::canUploadToKivoStor(); }, 20000));

    const QString labs = writeFile(QStringLiteral("labs.txt"), "Potassium 4.1 mmol/L\n");
    const std::shared_ptr<bool> chosen = kivo::test::chooseInFileDialog(labs);
    const std::shared_ptr<QStringList> listed = chooseDestination(QStringLiteral("Lab (stor-2)"));
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    ASSERT_TRUE(fromUploadMenu(roster, QStringLiteral("Upload to kivoStor")));
    EXPECT_FALSE(roster->uploadToEmrAction()->isVisible());
    EXPECT_FALSE(roster->sendFaxAction()->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 30000))
        << "requests: " << service.requestCount(QStringLiteral("upload_to_kivostor"));
    EXPECT_TRUE(*chosen);
    EXPECT_EQ(*listed, (QStringList{QStringLiteral("Lab (stor-2)"), QStringLiteral("Ward 3 (stor-1)")}));
    ASSERT_EQ(service.requestCount(QStringLiteral("upload_to_kivostor")), 1);
    EXPECT_EQ(uploadedTo(0), QStringLiteral("stor-2"));
    const QList<kivo::test::HttpRequest> uploads = service.requests(QStringLiteral("upload_to_kivostor"));
    for (const kivo::test::FormPart& part : uploads.at(0).parts) {
        if (part.name == "uploaded_file") {
            EXPECT_EQ(part.fileName, QByteArray("labs.txt"));
        }
    }
    EXPECT_EQ(roster->currentPage(), RosterWidget::MediaPage);
    EXPECT_TRUE(browser->isUploadsMode());
    QListView* list = browser->listView();
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount() == 1; }, 10000));

    // The default is kept: no chooser; the service refuses this one.
    service.addFault(QStringLiteral("upload_to_kivostor"), kivo::test::Fault::httpStatus(500));
    const QString scan = writeFile(QStringLiteral("scan.txt"), "Chest X-ray: clear\n");
    const std::shared_ptr<bool> chosenAgain = kivo::test::chooseInFileDialog(scan);
    const std::shared_ptr<bool> failed =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload failed with error: "));
    ASSERT_TRUE(fromUploadMenu(roster, QStringLiteral("Upload to kivoStor")));
    ASSERT_TRUE(processEventsUntil([&] { return *failed; }, 30000));
    EXPECT_TRUE(*chosenAgain);
    EXPECT_EQ(uploadedTo(1), QStringLiteral("stor-2"));
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount() == 2; }, 10000));

    // "Upload again" from the failed one's row (the newest, on top).
    const std::shared_ptr<bool> sent =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Upload again"));
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &rightClick);
    EXPECT_TRUE(*picked);
    ASSERT_TRUE(processEventsUntil([&] { return *sent; }, 30000));
    ASSERT_EQ(service.requestCount(QStringLiteral("upload_to_kivostor")), 3);
    EXPECT_EQ(uploadedTo(2), QStringLiteral("stor-2"));
    EXPECT_EQ(list->model()->rowCount(), 2);
}

} // namespace
