// The Media Files page in the program's own main window: Alice signs in
// through the login window, opens the roster's Media Files tab, clicks an
// attachment whose copy is here (the viewer is asked twice, the second time
// with the file) and one the chat engine must download first (with the
// progress popup), goes to her archive uploads, clicks one that only the test
// service holds (the progress popup follows its paced download, a second
// request shows it again without a second download, and the viewer gets the
// decrypted file), and deletes it from its menu after the question.

#include "SignedInProgram.h"

#include "ProgramWindows.h"
#include "WidgetTesting.h"

#include "Fault.h"
#include "ServiceState.h"
#include "core/Crypto.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/PopupSheet.h"
#include "widget/ProgressBarPopup.h"

#include <QContextMenuEvent>
#include <QDeadlineTimer>
#include <QFile>
#include <QListView>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

namespace {

using kivo::test::processEventsUntil;

class MediaFilesInTheProgram : public kivo::test::SignedInProgram
{
protected:
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // Answers the question that shows with the text with "Yes" (bounded).
    void answerYesWhenAsked(const QString& text)
    {
        auto* timer = new QTimer(application.get());
        auto deadline = std::make_shared<QDeadlineTimer>(kivo::test::waitMs(30000));
        timer->setInterval(10);
        QObject::connect(timer, &QTimer::timeout, [this, timer, deadline, text] {
            for (QWidget* widget : QApplication::allWidgets()) {
                auto* sheet = qobject_cast<PopupSheet*>(widget);
                if (sheet && sheet->isVisible() && sheet->infoText().contains(text) &&
                    kivo::test::isPageReady(sheet)) {
                    asked << sheet->infoText();
                    timer->deleteLater();
                    sheet->performPrimaryAction();
                    return;
                }
            }
            if (deadline->hasExpired())
                timer->deleteLater();
        });
        timer->start();
    }

    QStringList asked;
};

TEST_F(MediaFilesInTheProgram, AttachmentsAndUploadsAreViewedDownloadedAndDeletedFromTheMediaTab)
{
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    ASSERT_TRUE(roster);
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    ASSERT_TRUE(browser);
    // Bob's row, which the attachment list joins for its sender, is stored.
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("contactsButton")), Qt::LeftButton);
    ASSERT_TRUE(
        processEventsUntil([&] { return kivo::test::contactRow(roster, bob.kivoId).isValid(); }, 20000));

    // Bob's attachments: one only the service holds, encrypted under its
    // message's key; one whose decrypted copy is here.
    const QByteArray labs = QByteArray(200 * 1024, 'l');
    QString labsKey;
    {
        const QString plainPath = writeFile(QStringLiteral("labs.plain"), labs);
        const QString encryptedPath = home.filePath(QStringLiteral("labs.enc"));
        ASSERT_EQ(core::Crypto::aesEncryptFile(plainPath, encryptedPath, &labsKey), 0);
        const QByteArray bytes = readFile(encryptedPath);
        service.withState([&](kivo::test::ServiceState& state) {
            state.storeFile(QStringLiteral("att-media-labs"), bytes);
        });
        QFile::remove(plainPath);
        QFile::remove(encryptedPath);
    }
    const QString copy = writeFile(QStringLiteral("report-copy.txt"), "report");
    {
        QSqlQuery query(QSqlDatabase::database());
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, "
                           "has_attachment) VALUES (1, '%1', '%2', 'labs', 'media-m0', 1700000000, 1)")
                .arg(bob.kivoId, alice.kivoId)));
        query.prepare(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, url, enc_key, "
                                     "enc_method, status) VALUES ('media-m0', 'text/plain', 'labs.txt', "
                                     "'att-media-labs', ?, 1, 5)"));
        query.addBindValue(labsKey);
        ASSERT_TRUE(query.exec());
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, "
                           "has_attachment) VALUES (1, '%1', '%2', 'see file', 'media-m1', 1700000000, 1)")
                .arg(bob.kivoId, alice.kivoId)));
        ASSERT_TRUE(
            query.exec(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, "
                                      "decrypted_path) VALUES ('media-m1', 'text/plain', 'report.txt', 8, "
                                      "'%1')")
                           .arg(copy)));
    }
    // An upload to the archive whose encrypted file only the service holds.
    const QByteArray plain = QByteArray(300 * 1024, 'p');
    kx::MediaFile file;
    file.fileName = "scan.txt";
    file.mime = "text/plain";
    file.url = "media-scan-1";
    const QString source = writeFile(QStringLiteral("scan.plain"), plain);
    const QString encrypted = home.filePath(QStringLiteral("scan.enc"));
    ASSERT_GT(kx::Crypto::aesEncryptFile(source.toStdString(), encrypted.toStdString(), &file.key, nullptr),
              0);
    const QByteArray encryptedBytes = readFile(encrypted);
    file.size = static_cast<uint64_t>(encryptedBytes.size());
    QFile::remove(source);
    QFile::remove(encrypted);
    service.withState([&](kivo::test::ServiceState& state) {
        state.storeFile(QStringLiteral("media-scan-1"), encryptedBytes);
    });
    {
        const KxDatabase::Connection database = KxDatabase::database();
        ASSERT_GT(kx::MediaFileDao::insert(&file, *database), 0);
        kx::MediaFileUpload upload;
        upload.uploadUuid = "media-upload-1";
        upload.shareType = kx::MediaFileUpload::ShareType::KivoStor;
        upload.mediaFile = file;
        upload.status = kx::MediaFileUpload::OnClientStatus::UploadedToKivoStor;
        ASSERT_GT(kx::MediaFileUploadDao::insert(&upload, *database), 0);
    }

    QList<MediaFileDescription> views;
    QObject::connect(roster, &RosterWidget::mediaFileViewerRequested,
                     [&views](const MediaFileDescription& description) { views << description; });

    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("mediaButton")), Qt::LeftButton);
    ASSERT_EQ(roster->currentPage(), RosterWidget::MediaPage);
    ASSERT_TRUE(processEventsUntil([&] { return browser->isVisible(); }, 10000));
    QListView* list = browser->listView();
    ASSERT_EQ(list->model()->rowCount(), 2);
    auto* kivoStor = browser->findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"));
    EXPECT_EQ(kivoStor->text(), QStringLiteral("Uploads to KivoSTOR (1/1)"));

    const auto clickRow = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
    };
    clickRow(0);
    ASSERT_TRUE(processEventsUntil([&] { return views.size() == 2; }, 10000));
    EXPECT_EQ(views.at(0).fileName, QStringLiteral("report.txt"));
    EXPECT_TRUE(views.at(0).filePath.isEmpty());
    EXPECT_EQ(views.at(1).filePath, copy);

    // Not here yet: the chat engine downloads it, the popup follows, then
    // the viewer gets it decrypted.
    views.clear();
    service.addFault(QStringLiteral("get_file"), kivo::test::Fault::paced(16 * 1024, 20));
    clickRow(1);
    ProgressBarPopup* popup = browser->downloadProgressPopup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(
        processEventsUntil([&] { return !views.isEmpty() && !views.last().filePath.isEmpty(); }, 20000));
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(views.last().fileName, QStringLiteral("labs.txt"));
    EXPECT_EQ(readFile(views.last().filePath), labs);
    const int downloads = service.requestCount(QStringLiteral("get_file"));

    // The archive uploads: the file comes from the service with the popup.
    QTest::mouseClick(kivoStor, Qt::LeftButton);
    ASSERT_TRUE(browser->isUploadsMode());
    ASSERT_EQ(list->model()->rowCount(), 1);
    service.addFault(QStringLiteral("get_file"), kivo::test::Fault::paced(16 * 1024, 20));
    views.clear();
    clickRow(0);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return popup->value() > 0; }, 10000));
    // A second request while it comes (the popup takes the mouse, as a
    // popup does): shown again, no second download.
    browser->onListViewClicked(list->model()->index(0, 0));
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(processEventsUntil([&] { return !popup->isVisible(); }, 20000));
    ASSERT_TRUE(
        processEventsUntil([&] { return !views.isEmpty() && !views.last().filePath.isEmpty(); }, 20000));
    EXPECT_EQ(views.last().fileName, QStringLiteral("scan.txt"));
    EXPECT_GT(views.last().uploadId, 0);
    EXPECT_EQ(readFile(views.last().filePath), plain);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), downloads + 1);

    // Deleted from its menu, after the question naming it.
    answerYesWhenAsked(QStringLiteral("Are you sure you want to delete"));
    const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Delete"));
    const QPoint at = list->visualRect(list->model()->index(0, 0)).center();
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &rightClick);
    EXPECT_TRUE(*picked);
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount() == 0; }, 10000));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked.first().contains(QStringLiteral("scan.txt")));
    EXPECT_EQ(kivoStor->text(), QStringLiteral("Uploads to KivoSTOR (0/0)"));

    // Back to the attachments.
    QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("backButton")), Qt::LeftButton);
    EXPECT_FALSE(browser->isUploadsMode());
    EXPECT_EQ(list->model()->rowCount(), 2);
}

} // namespace
