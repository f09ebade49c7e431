// The media page of the program's own main window: Alice signs in through
// the login window, clicks a PDF among her attachments on the roster's Media
// Files tab (the page beside the list offers the desktop's application, and
// its button hands the desktop that file), then a picture among her archive
// uploads (the picture, its file and upload uuid, and its events).

#include "SignedInProgram.h"

#include "ProgramWindows.h"

#include "PictureBytes.h"
#include "RecordingDefaultHandler.h"
#include "core/connect/AttachmentManager.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/media/MediaFileViewerContainer.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.h"
#include "ui/mainwindow/roster/RosterWidget.h"

#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QTableView>

namespace kivo::test {

namespace {

// Drives the real main window against rows and files put straight into the program's storage, so
// no transfer has to run before a viewer can show. The fixture adds a file writer to the signed-in
// program. The test signs in, stores one attachment and one archive upload that both point at
// readable files on disk, and only then opens the media page. From there it goes by mouse clicks:
// a row clicked in the browser's list changes the viewer held by the page beside it, and the test
// polls that page until the expected viewer type appears.
class MediaViewerInTheProgram : public SignedInProgram
{
protected:
    // The QFile closes when the function returns, which flushes the bytes, so the path can be read
    // at once. A failed open is only an EXPECT, since ASSERT cannot be used in a function that
    // returns a value; the path comes back either way.
    QString writeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }
};

TEST_F(MediaViewerInTheProgram, AClickedFileShowsBesideTheListWithItsViewer)
{
    typeAndLogIn(alice);
    // A fatal failure inside the helper only leaves the helper; this wrapper ends the test as
    // well.
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    auto* window = qobject_cast<MainWindow*>(application->mainWindow());
    ASSERT_TRUE(window);
    auto* roster = window->findChild<RosterWidget*>(QStringLiteral("rosterFrame"));
    auto* pages = window->findChild<QStackedWidget*>(QStringLiteral("contentStackedWidget"));
    auto* viewerPage = window->findChild<MediaFileViewerContainer*>(QStringLiteral("mediaFileViewerPage"));
    ASSERT_TRUE(roster && pages && viewerPage);
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    // Bob's row, which the attachment list joins for its sender, is stored.
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("contactsButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return contactRow(roster, bob.kivoId).isValid(); }, 20000));

    const QString pdf = writeFile(QStringLiteral("referral.pdf"), "%PDF-1.4\n");
    {
        // Both rows carry the uuid view-m1, which ties the attachment to its message. The
        // decrypted path names the file just written, so a click has a local copy to show.
        QSqlQuery query(QSqlDatabase::database());
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, '%1', '%2', 'referral', 'view-m1', "
                           "1700000000, 1)")
                .arg(bob.kivoId, alice.kivoId)));
        ASSERT_TRUE(query.exec(
            QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, decrypted_path) "
                           "VALUES ('view-m1', 'application/pdf', 'referral.pdf', 8, '%1')")
                .arg(pdf)));
    }
    const QString png = writeFile(QStringLiteral("wound.png"), solidPicture(Qt::darkRed, QSize(640, 480)));
    int uploadId = 0;
    {
        const KxDatabase::Connection database = KxDatabase::database();
        kx::MediaFile file;
        file.fileName = "wound.png";
        file.mime = "image/png";
        file.decryptedFilePath = png.toStdString();
        // The file goes in before the upload that refers to it, and is copied into the upload only
        // after its own insert.
        ASSERT_GT(kx::MediaFileDao::insert(&file, *database), 0);
        kx::MediaFileUpload upload;
        upload.uploadUuid = "view-upload-1";
        upload.shareType = kx::MediaFileUpload::ShareType::KivoStor;
        upload.mediaFile = file;
        upload.status = kx::MediaFileUpload::OnClientStatus::UploadedToKivoStor;
        ASSERT_GT(kx::MediaFileUploadDao::insert(&upload, *database), 0);
        // The insert fills in the id, so it can be read only now; the event rows below need it.
        uploadId = upload.id;
        QSqlQuery query(QSqlDatabase::database());
        // One arg() call replaces both %1 places, so the two events belong to the same upload.
        ASSERT_TRUE(query.exec(QStringLiteral("INSERT INTO kx_media_file_upload_event (upload_id, type, "
                                              "timestamp, message) VALUES (%1, 0, 1700000000, 'queued'), "
                                              "(%1, 6, 1700000100, 'stored')")
                                   .arg(uploadId)));
    }

    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("mediaButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return browser->isVisible(); }, 10000));
    QListView* list = browser->listView();
    // Only the PDF is listed at first; the stored picture belongs to the uploads list.
    ASSERT_EQ(list->model()->rowCount(), 1);
    // visualRect is in viewport coordinates, hence the click on the viewport. It is worked out
    // anew for each click, so it also fits after the list has changed its rows.
    const auto clickRow = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                          list->visualRect(list->model()->index(row, 0)).center());
    };

    // The PDF: the page for other files, whose button opens that file.
    clickRow(0);
    ASSERT_TRUE(processEventsUntil(
        [&] { return qobject_cast<UnSupportedMediaFileViewer*>(viewerPage->viewer()) != nullptr; }, 10000));
    EXPECT_EQ(pages->currentWidget(), viewerPage);
    // The upload details stay hidden for an attachment; the same container must be visible for the
    // picture further down.
    EXPECT_FALSE(viewerPage->findChild<QWidget*>(QStringLiteral("mediaFileUploadUiContainer"))->isVisible());
    // Through the session's opener, as every open of a file goes.
    QList<QUrl> opened;
    ASSERT_TRUE(core::connect::AttachmentManager::instance());
    // Installed before the button is clicked, so that the URL of that click lands in `opened`.
    core::connect::AttachmentManager::instance()->setDefaultHandler(
        std::make_unique<RecordingDefaultHandler>(&opened));
    auto* other = qobject_cast<UnSupportedMediaFileViewer*>(viewerPage->viewer());
    QTest::mouseClick(other->openInExternalViewerButton(), Qt::LeftButton);
    // Comparing the whole list also proves that the file was opened exactly once.
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(pdf)}));

    // The picture among the archive uploads, with its line and its events.
    QTest::mouseClick(browser->findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton")),
                      Qt::LeftButton);
    ASSERT_EQ(list->model()->rowCount(), 1);
    clickRow(0);
    ImageMediaFileViewer* image = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Fetched again on each poll because the page changes its viewer: while the PDF's page
            // is still there the cast gives null and the wait goes on. A viewer without a picture
            // yet does not end it either, as the label's pixmap is still null.
            image = qobject_cast<ImageMediaFileViewer*>(viewerPage->viewer());
            return image && !image->imageLabel()->pixmap(Qt::ReturnByValue).isNull();
        },
        10000));
    // The size of the source picture, 640 by 480 as written above, whatever size the label draws
    // it at.
    EXPECT_EQ(image->originalImage().size(), QSize(640, 480));
    EXPECT_TRUE(viewerPage->findChild<QWidget*>(QStringLiteral("mediaFileUploadUiContainer"))->isVisible());
    EXPECT_EQ(viewerPage->findChild<QLabel*>(QStringLiteral("uuidLabel"))->text(),
              QStringLiteral("File: wound.png, UUID: view-upload-1"));
    QAbstractItemModel* events =
        viewerPage->findChild<QTableView*>(QStringLiteral("mediaFileUploadEventsTableView"))->model();
    // Fatal on a wrong count, so the cells read next exist.
    ASSERT_EQ(events->rowCount(), 2);
    // Row 1 is the later event, stored with type 6 and 100 seconds after the first: column 1 shows
    // the type as text, column 2 the stored message.
    EXPECT_EQ(events->index(1, 1).data().toString(), QStringLiteral("Uploaded to KivoSTOR"));
    EXPECT_EQ(events->index(1, 2).data().toString(), QStringLiteral("stored"));
}

} // namespace
} // namespace kivo::test

