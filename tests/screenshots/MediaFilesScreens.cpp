// Screens of the roster's Media Files page (src/ui/mainwindow/media/): the
// attachments by kind, the archived ones, the uploads to the archive with
// their statuses, the faxes sent, the progress popup of a download, the
// archive destination chooser, both context menus and an upload's details,
// over the fixture database of the screens.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/AttachmentManager.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/media/ChooseKivoStorDialog.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/PopupSheet.h"
#include "widget/ProgressBarPopup.h"

#include <QApplication>
#include <QCheckBox>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QSqlQuery>
#include <QVBoxLayout>

#include <SQLiteCpp/Database.h>

#include <iterator>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

using Status = kx::MediaFileUpload::OnClientStatus;
using ShareType = kx::MediaFileUpload::ShareType;

struct Attachment
{
    const char* from;
    const char* to;
    const char* fileName;
    const char* mime;
    int minutesAgo;
    int mediaFileStatus;
};

const Attachment attachments[] = {
    {"u-joan", "u-me", "Discharge summary - bed 4.pdf", "application/pdf", 12, 0},
    {"u-me", "u-sam", "Medication chart.xlsx",
     "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", 45, 0},
    {"u-maria", "u-me", "Echo report.docx",
     "application/vnd.openxmlformats-officedocument.wordprocessingml.document", 180, 0},
    {"u-me", "u-joan", "Handover notes.txt", "text/plain", 600, 0},
    {"u-ravi", "u-me", "Family meeting <b>notes</b>.rtf", "application/rtf", 1500, 0},
    {"u-john", "u-me", "Old wound photo.png", "image/png", 4000, 1},
};

struct Upload
{
    const char* fileName;
    const char* mime;
    ShareType shareType;
    Status status;
    int minutesAgo;
};

const Upload uploads[] = {
    {"Consent form.pdf", "application/pdf", ShareType::KivoStor, Status::UploadedToKivoStor, 20},
    {"Lab results.txt", "text/plain", ShareType::KivoStor, Status::Uploading, 35},
    {"Ward plan.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     ShareType::KivoStor, Status::NetworkError, 300},
    {"ECG strip.pdf", "application/pdf", ShareType::KivoStor, Status::UploadedToKivoStor, 2000},
    {"Referral letter.pdf", "application/pdf", ShareType::Fax, Status::TargetSucceeded, 90},
    {"Prescription.pdf", "application/pdf", ShareType::Fax, Status::TargetFailed, 400},
};

// The roster of the fixture directory on its Media Files page.
class MediaScreen
{
public:
    explicit MediaScreen(Stage& stage, QSize size = QSize(340, 620))
    {
        kx::Session::instance()->setProfile({"u-me", "jody@example.org", "Jody Mine", ""});
        const QDateTime now = QDateTime::currentDateTime();
        const QSqlDatabase db = m_directory.database();
        int made = 0;
        // The lists show the newest first: the oldest go in first.
        for (auto it = std::rbegin(attachments); it != std::rend(attachments); ++it) {
            const Attachment& a = *it;
            const QString uuid = QStringLiteral("media-screen-%1").arg(++made);
            QSqlQuery query(db);
            query.prepare(
                QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, "
                               "uuid, last_sent_at, has_attachment) VALUES (1, ?, ?, '', ?, ?, 1)"));
            query.addBindValue(QString::fromLatin1(a.from));
            query.addBindValue(QString::fromLatin1(a.to));
            query.addBindValue(uuid);
            query.addBindValue(now.addSecs(-60 * a.minutesAgo).toSecsSinceEpoch());
            query.exec();
            query.prepare(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, "
                                         "media_file_status) VALUES (?, ?, ?, 8, ?)"));
            query.addBindValue(uuid);
            query.addBindValue(QString::fromLatin1(a.mime));
            query.addBindValue(QString::fromUtf8(a.fileName));
            query.addBindValue(a.mediaFileStatus);
            query.exec();
        }
        const KxDatabase::Connection connection = KxDatabase::database();
        for (auto it = std::rbegin(uploads); it != std::rend(uploads); ++it) {
            const Upload& u = *it;
            kx::MediaFile file;
            file.fileName = u.fileName;
            file.mime = u.mime;
            file.timestamp = now.addSecs(-60 * u.minutesAgo).toSecsSinceEpoch();
            kx::MediaFileDao::insert(&file, *connection);
            kx::MediaFileUpload upload;
            upload.uploadUuid = "screen-upload-" + std::to_string(++made);
            upload.shareType = u.shareType;
            upload.mediaFile = file;
            upload.status = u.status;
            kx::MediaFileUploadDao::insert(&upload, *connection);
        }

        window = stage.blankWindow(size);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        roster = new RosterWidget(window);
        layout->addWidget(roster);
        roster->showMediaFiles();
        browser = roster->mediaFilesWidget();
        stage.waitFor([this] { return browser->isVisible() && browser->model(); });
    }

    ~MediaScreen() { kx::Session::instance()->setProfile({}); }

    MediaScreen(const MediaScreen&) = delete;
    MediaScreen& operator=(const MediaScreen&) = delete;

    QPushButton* button(const char* name) const
    {
        return browser->findChild<QPushButton*>(QLatin1String(name));
    }
    void select(int row) const
    {
        QListView* list = browser->listView();
        list->setCurrentIndex(list->model()->index(row, 0));
    }

    QWidget* window = nullptr;
    RosterWidget* roster = nullptr;
    MediaFilesWidget* browser = nullptr;

private:
    Directory m_directory;
};

} // namespace

// The page as the tab opens it: every kind of attachment, newest first,
// "To:" for the user's own, the counters of the three upload lists; the
// second row selected. A name holding markup shows as text.
KIVO_SCREENSHOT("media-files-attachments")
{
    MediaScreen screen(stage);
    screen.select(1);
    return stage.grab(screen.window);
}

// "Docs" chosen: documents only.
KIVO_SCREENSHOT("media-files-docs")
{
    MediaScreen screen(stage);
    screen.button("docsCategoryButton")->click();
    return stage.grab(screen.window);
}

// "Show Archived Only": the archived attachment, the counters of archived uploads.
KIVO_SCREENSHOT("media-files-archived")
{
    MediaScreen screen(stage);
    screen.browser->findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    return stage.grab(screen.window);
}

// The uploads to the archive: on the archive server (blue), still going
// (grey), failed on the network (red); Back above them.
KIVO_SCREENSHOT("media-files-uploads-kivostor")
{
    MediaScreen screen(stage);
    screen.button("uploadsToKivoSTORButton")->click();
    screen.select(2);
    return stage.grab(screen.window);
}

// The faxes sent: one delivered, one the fax line refused.
KIVO_SCREENSHOT("media-files-faxes-sent")
{
    MediaScreen screen(stage);
    screen.button("faxesSentButton")->click();
    return stage.grab(screen.window);
}

// A file only on the server being downloaded for viewing: the progress
// popup, over the middle of the window (wider here, as the main window is).
KIVO_SCREENSHOT("media-files-download-progress")
{
    MediaScreen screen(stage, QSize(560, 620));
    screen.button("uploadsToKivoSTORButton")->click();
    screen.select(0);
    screen.window->activateWindow();
    stage.waitFor([&] { return QApplication::activeWindow() == screen.window; }, 2000);
    screen.browser->createDownloadProgressBar();
    screen.browser->downloadProgressPopup()->setValue(40);
    return stage.grab(screen.window);
}

namespace {

// The user's two groups with an archive server each, as the upload flows
// offer them, in the screen's fixture database.
void twoArchiveDestinations()
{
    const KxDatabase::Connection connection = KxDatabase::database();
    for (const char* statement :
         {"INSERT OR IGNORE INTO kivo_group (kivo_id, name) VALUES ('g-screen-ward', 'Ward 3 <East>')",
          "INSERT OR IGNORE INTO kivo_group (kivo_id, name) VALUES ('g-screen-lab', 'Laboratory')",
          "INSERT OR REPLACE INTO group_kivostor (group_kivo_id, kivo_id) VALUES ('g-screen-ward', 'stor-ward')",
          "INSERT OR REPLACE INTO group_kivostor (group_kivo_id, kivo_id) VALUES ('g-screen-lab', 'stor-lab')",
          "INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES ('u-me', 'g-screen-ward')",
          "INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES ('u-me', 'g-screen-lab')"})
        try {
            connection->exec(statement);
        } catch (const std::exception&) {
            // A screen without its destinations still shows the rest.
        }
}

// The row's menu as a popup of the screen's window, kept inside it.
QImage mediaRowMenu(Stage& stage, MediaScreen& screen, int row)
{
    QListView* list = screen.browser->listView();
    const QPoint at = list->visualRect(list->model()->index(row, 0)).center();
    QMenu* menu = screen.browser->createContextMenu(at);
    if (!menu)
        return QImage();
    screen.select(row);
    menu->setParent(screen.window, menu->windowFlags());
    const QSize size = menu->sizeHint();
    QPoint inWindow = list->viewport()->mapTo(screen.window, at);
    inWindow.setX(qBound(0, inWindow.x(), screen.window->width() - size.width()));
    inWindow.setY(qBound(0, inWindow.y(), screen.window->height() - size.height()));
    menu->popup(screen.window->mapToGlobal(inWindow));
    stage.waitFor([menu] { return menu->isVisible(); });
    return stage.grab(screen.window);
}

} // namespace

// "Upload to kivoStor" with two groups that have an archive server and no
// default saved: the destination chooser over the page (a group name
// holding markup shows as text).
KIVO_SCREENSHOT("media-files-kivostor-chooser")
{
    MediaScreen screen(stage, QSize(560, 620));
    twoArchiveDestinations();
    auto* dialog = new ChooseKivoStorDialog(screen.window);
    dialog->move(screen.window->mapToGlobal(QPoint(80, 200)));
    dialog->show();
    stage.waitFor([dialog] { return dialog->isVisible(); });
    return stage.grab(screen.window);
}

// An attachment's menu: Open, the related message, Archive, Delete, and the
// archive upload (EMR and fax wait for their choosers).
KIVO_SCREENSHOT("media-files-attachment-menu")
{
    MediaScreen screen(stage);
    twoArchiveDestinations();
    return mediaRowMenu(stage, screen, 1);
}

// A failed upload's menu: Open, View details, Upload again, Archive, Delete.
KIVO_SCREENSHOT("media-files-upload-menu")
{
    MediaScreen screen(stage);
    screen.button("uploadsToKivoSTORButton")->click();
    return mediaRowMenu(stage, screen, 2);
}

// "View details" of an upload: its id, then its events with their times.
KIVO_SCREENSHOT("media-files-upload-details")
{
    MediaScreen screen(stage, QSize(760, 620));
    screen.button("uploadsToKivoSTORButton")->click();
    QListView* list = screen.browser->listView();
    const kx::MediaFileUpload upload =
        static_cast<MediaFileUploadListModel*>(screen.browser->model())->entry(2);
    const QDateTime start = QDateTime::currentDateTime().addSecs(-300 * 60);
    const std::pair<kx::MediaFileUploadEvent::Type, const char*> events[] = {
        {kx::MediaFileUploadEvent::Type::Created, "Ward plan.docx"},
        {kx::MediaFileUploadEvent::Type::StartedUploading, ""},
        {kx::MediaFileUploadEvent::Type::CloudFailed, "Network error: connection refused"},
    };
    int minute = 0;
    for (const auto& [type, message] : events) {
        kx::MediaFileUploadEvent event;
        event.uploadId = upload.id;
        event.type = type;
        event.timestamp = start.addSecs(60 * minute++).toSecsSinceEpoch();
        event.message = message;
        kx::MediaFileUploadEventDao::insert(&event, *KxDatabase::database());
    }
    delete screen.browser->createContextMenu(list->visualRect(list->model()->index(2, 0)).center());
    screen.select(2);
    screen.browser->onViewDetailsUploadTriggered();
    MessageStatusLogPopup* popup = screen.browser->uploadDetailsPopup();
    popup->move(screen.window->mapToGlobal(QPoint(30, 160)));
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(screen.window);
}

// Open on a desktop where nothing opens the file's type: the page says so,
// with the reason, over the window.
KIVO_SCREENSHOT("media-files-open-failed")
{
    MediaScreen screen(stage);
    screen.select(0);
    PopupSheet* sheet = PopupSheet::warningPopup(
        screen.window, QString(),
        core::connect::AttachmentManager::openFailureText(
            core::connect::AttachmentManager::OpenFailedError,
            QStringLiteral("No application is set up for this type of file,\nand xdg-open is not installed.")));
    sheet->show();
    stage.waitFor([&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
    const QImage picture = stage.grab(screen.window);
    delete sheet;
    return picture;
}
