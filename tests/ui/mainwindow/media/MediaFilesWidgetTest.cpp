// The Media Files page offscreen, Alice signed in to the test service with
// her migrated database: the two modes with their counters, the click that
// asks the viewer twice, late answers for an item left, the file access of
// an upload (decrypted on the pool, downloaded from the service with the
// progress popup), and archive, restore and delete.
#include "SignedInWebTest.h"

#include "LargePicture.h"
#include "PeakMemory.h"
#include "PictureBytes.h"
#include "RecordingDefaultHandler.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/controller/KxMediaFileManager.h"
#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "util/picture/BoundedImageReader.h"
#include "util/picture/PictureCache.h"
#include "widget/ProgressBarPopup.h"

#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <memory>

namespace kivo::test {
namespace {

using core::connect::AttachmentManager;
using core::connect::ChatMessageAttachment;
using core::connect::ChatMessageAttachmentSharedPtr;
using core::connect::DBHelperConversation;
using kx::MediaFile;
using kx::MediaFileUpload;
using ShareType = MediaFileUpload::ShareType;
using Status = MediaFileUpload::OnClientStatus;

// Fills a buffer with letters that depend on the index alone, so a test can build the same bytes
// again and compare a file with them. The step of 31 moves five letters on at a time: index 0
// gives 'a', 1 gives 'f', 2 gives 'k'. As 5 and 26 share no factor, the pattern runs through the
// whole alphabet before it repeats after 26 bytes.
QByteArray bytesOf(int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 31) % 26);
    return bytes;
}

// Fixture that puts uploads, chat attachments and service files in place and then drives one page
// over them. Tests insert their rows first and call page() afterwards, so the lists are filled
// when the page is first shown. Rows are numbered by one shared counter that also sets their time,
// which is why the row made last is row 0 of its list.
class MediaFilesTest : public SignedInWebTest
{
protected:
    // The base class goes first, because the client and the home directory used below come from
    // it. Bob is stored last; his id b2 is the sender in the message rows the helpers insert, and
    // Alice's u100 is the recipient.
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice", alicePassword});
        mediaDir = home.filePath(QStringLiteral("media_files"));
        QDir().mkpath(mediaDir);
        // This directory is static state of the manager, not of the fixture, so TearDown has to
        // put it back to empty or the next test would start with the path of this one's home.
        kx::MediaFileManager::setMediaFilesDirPath(mediaDir.toStdString());
        attachments = std::make_unique<AttachmentManager>(client.get());
        attachments->setDatabase(db());
        attachments->setAttachmentDirectory(home.filePath(QStringLiteral("attachments")));
        attachments->setDecryptedDirectory(home.filePath(QStringLiteral("decrypted")));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(
            KivoUser::fromMap({{QStringLiteral("kivo_id"), QStringLiteral("b2")},
                               {QStringLiteral("first_name"), QStringLiteral("Bob")},
                               {QStringLiteral("last_name"), QStringLiteral("Ward")}}),
            db()));
    }

    // The order matters. The page goes first, so nothing new is started and no answer reaches a
    // half-dismantled fixture; then the pool is drained, since its jobs may still work on files in
    // the home directory; then the attachment manager, which was given a raw pointer to the
    // client. The base class comes last, as it owns what the others borrow.
    void TearDown() override
    {
        widget.reset();
        QThreadPool::globalInstance()->waitForDone();
        attachments.reset();
        kx::MediaFileManager::setMediaFilesDirPath(std::string());
        kx::Session::instance()->reset();
        SignedInWebTest::TearDown();
    }

    // Creates the page on the first call and returns the same one afterwards. A test that needs a
    // fresh page resets widget and calls this again, which also replaces the log in views, so its
    // call numbers start from 0. The prompts replace the dialogs: warnings and questions are
    // collected in lists and a question gets the current value of answer, so no modal window stops
    // a test.
    MediaFilesWidget& page()
    {
        if (!widget) {
            widget = std::make_unique<MediaFilesWidget>();
            widget->setWebClient(client.get());
            MediaFilesWidget::Prompts prompts;
            prompts.warning = [this](QWidget*, const QString& text) { warnings << text; };
            prompts.question = [this](QWidget*, const QString& text) {
                questions << text;
                return answer;
            };
            widget->setPrompts(prompts);
            // A fixed size keeps the geometry the tests rely on: the menu test takes the centre of
            // a row, and the archive test points at y 400, well below a single row.
            widget->resize(360, 480);
            widget->show();
            // Connected after show(), so the log holds what the tests cause by their clicks and
            // not anything asked for while the page was set up.
            views = std::make_unique<SignalLog>(widget.get(), &MediaFilesWidget::mediaFileViewerRequested);
        }
        return *widget;
    }

    // Writes under the test's home directory and returns the full path. The file is closed when
    // the function returns, so the bytes are complete for the next reader; a name used twice is
    // overwritten.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // A file encrypted as an upload keeps it: its key text and the encrypted bytes.
    std::string encrypt(const QByteArray& plain, const QString& encryptedPath)
    {
        // The key is an output of the encryption and the only way back to the plain text, so it is
        // returned for the caller to store in the media file. The plain source is deleted below,
        // which leaves a test no unencrypted copy to find by accident.
        std::string key;
        const QString source = write(QStringLiteral("plain.tmp"), plain);
        EXPECT_GT(
            kx::Crypto::aesEncryptFile(source.toStdString(), encryptedPath.toStdString(), &key, nullptr), 0);
        QFile::remove(source);
        return key;
    }

    // An upload of a media file as given; the file and the upload get the next ids.
    int upload(MediaFile file, ShareType shareType = ShareType::KivoStor, Status status = Status::Pending)
    {
        // The file is taken by value, so the mime, timestamp and id set here stay in this copy and
        // the caller's object is unchanged. An empty mime becomes text, which keeps callers that
        // don't care about the type short.
        if (file.mime.empty())
            file.mime = "text/plain";
        // The counter is raised before it is used, so the first upload of a test gets 1700000001
        // and the uuid upload-1, the next one a second more. The lists show the newest first, so a
        // later call lands above an earlier one.
        file.timestamp = 1700000000 + ++made;
        EXPECT_GT(kx::MediaFileDao::insert(&file, *KxDatabase::database()), 0);
        MediaFileUpload row;
        row.uploadUuid = "upload-" + std::to_string(made);
        row.shareType = shareType;
        // Copied after the insert, so the upload row refers to the media file as it was stored,
        // with its id.
        row.mediaFile = file;
        row.status = status;
        EXPECT_GT(kx::MediaFileUploadDao::insert(&row, *KxDatabase::database()), 0);
        return row.id;
    }

    // A media file that only the service holds, encrypted under its key.
    MediaFile onServer(const char* name, const QByteArray& plain)
    {
        // Only the url, the key and the size are set, no local path, so the page has to fetch the
        // file to show it.
        MediaFile file;
        file.fileName = name;
        file.url = std::string("srv-") + name;
        const QString encrypted = home.filePath(QStringLiteral("srv.enc"));
        file.key = encrypt(plain, encrypted);
        QFile bytes(encrypted);
        EXPECT_TRUE(bytes.open(QIODevice::ReadOnly));
        const QByteArray content = bytes.readAll();
        // The size is that of the encrypted bytes, which is what travels in a download, not that
        // of the plain text.
        file.size = static_cast<uint64_t>(content.size());
        service.withState(
            [&](ServiceState& state) { state.storeFile(QString::fromStdString(file.url), content); });
        // The local encrypted file is removed once the service has its bytes; the same file name
        // serves the next call.
        QFile::remove(encrypted);
        return file;
    }

    // A media file whose encrypted copy is here.
    MediaFile encryptedHere(const char* name, const QByteArray& plain)
    {
        // The encrypted file stays in the media directory and no decrypted path is set, so opening
        // it has to decrypt first but needs no request to the service.
        MediaFile file;
        file.fileName = name;
        file.encryptedFilePath =
            (mediaDir + QStringLiteral("/") + QString::fromLatin1(name) + ".enc").toStdString();
        file.key = encrypt(plain, QString::fromStdString(file.encryptedFilePath));
        return file;
    }

    // A chat attachment of a message Bob sent Alice, still to download
    // unless another status is given.
    void attachment(const char* name, const QString& decryptedPath, const char* url = "",
                    const QString& mime = QStringLiteral("text/plain"), const QByteArray& thumbnail = {},
                    ChatMessageAttachment::Status status = ChatMessageAttachment::ToDownload)
    {
        // The counter is shared with uploads, so the uuid m-1 belongs to an attachment only when
        // it is the first thing a test makes. The uuid is what joins the message row to its
        // attachment row.
        const QString uuid = QStringLiteral("m-%1").arg(++made);
        sql(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, 'b2', 'u100', 'text', '%1', %2, 1)")
                .arg(uuid)
                .arg(1700000000 + made));
        // The six texts go in by one arg() call, which fills their places in a single pass, so a
        // percent sign in one of them is not taken for another place. The status then fills the
        // one place left, %7. The thumbnail is stored as base64 text.
        sql(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, url, status, "
                           "decrypted_path, thumbnail) "
                           "VALUES ('%1', '%5', '%2', '%3', %7, '%4', '%6')")
                .arg(uuid, QString::fromLatin1(name), QString::fromLatin1(url), decryptedPath, mime,
                     QString::fromLatin1(thumbnail.toBase64()))
                .arg(int(status)));
    }

    // A chat attachment of a message Bob sent Alice that only the service
    // holds, encrypted as the sender's client does.
    ChatMessageAttachmentSharedPtr onServiceOnly(const char* name, const QByteArray& plain)
    {
        const QString uuid = QStringLiteral("m-%1").arg(++made);
        sql(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, 'b2', 'u100', 'text', '%1', %2, 1)")
                .arg(uuid)
                .arg(1700000000 + made));
        const auto a =
            attachments->createAttachment(write(QStringLiteral("source-%1").arg(made), plain), uuid, nullptr);
        EXPECT_TRUE(a);
        // EXPECT_TRUE records the failure but goes on, so a null pointer has to be returned here
        // before it is used. Callers check the result again and end their test.
        if (!a)
            return a;
        QFile encrypted(a->localPath);
        EXPECT_TRUE(encrypted.open(QIODevice::ReadOnly));
        a->url = QStringLiteral("att-%1").arg(made);
        const QByteArray cipher = encrypted.readAll();
        service.withState([&](ServiceState& state) { state.storeFile(a->url, cipher); });
        encrypted.remove();
        // Both local paths have to be emptied along with the file, or the page could take the
        // sender's source for a copy at hand. The real file name replaces the name of the source
        // only now, and the update below writes it all back to the row.
        a->localPath.clear();
        a->originalPath.clear();
        a->fileName = QString::fromLatin1(name);
        a->status = ChatMessageAttachment::ToDownload;
        EXPECT_TRUE(DBHelperConversation::updateAttachment(a, db()));
        return a;
    }

    // Finds a button by its object name. An unknown name gives a null pointer, and the callers use
    // the result directly, so a renamed button has to be renamed in the tests too.
    QPushButton* button(const char* name)
    {
        return page().findChild<QPushButton*>(QString::fromLatin1(name));
    }

    // Selects the row as a right-click does, asking for nothing.
    void select(int row)
    {
        // createContextMenu selects the row under the point and returns a menu that the caller
        // owns; the menu is deleted unseen and the selection stays. The assertion at the end
        // leaves only this helper, so a test goes on after a failed selection, with the failure
        // recorded.
        QListView* list = page().listView();
        delete page().createContextMenu(list->visualRect(list->model()->index(row, 0)).center());
        ASSERT_EQ(page().selectedRow(), row);
    }

    // Calls the click slot directly with the row's index. No mouse event is involved, so it works
    // before the list has been laid out and doesn't change what select() set up through the menu.
    void click(int row)
    {
        QListView* list = page().listView();
        page().onListViewClicked(list->model()->index(row, 0));
    }

    // The file path in the call-th viewer request, counted from 0 since the page was made. An
    // empty path is the first of the two requests a click makes, sent before the file is at hand.
    QString viewedPath(int call) const
    {
        return views->at(call).value(0).value<MediaFileDescription>().filePath;
    }
    QString viewedName(int call) const
    {
        return views->at(call).value(0).value<MediaFileDescription>().fileName;
    }

    // Presses one of the three upload buttons, which are shown in attachments mode only, and
    // checks that the mode changed. To go to another kind of upload, the back button comes first.
    void enterUploads(const char* which)
    {
        button(which)->click();
        ASSERT_TRUE(page().isUploadsMode());
    }

    QString mediaDir;
    // Holds a plain pointer to the client of the base class, so it has to be gone before that is
    // torn down.
    std::unique_ptr<AttachmentManager> attachments;
    std::unique_ptr<MediaFilesWidget> widget;
    std::unique_ptr<SignalLog> views;
    QStringList warnings;
    QStringList questions;
    // What the question prompt returns, read when the question is asked. False stands for "No", so
    // a test that wants a deletion to go through has to set it.
    bool answer = false;
    // Numbers uploads and attachments alike; it makes uuids, file names and urls unique and
    // timestamps rise within a test.
    int made = 0;
};

TEST_F(MediaFilesTest, CountersModesBackAndShowingAgain)
{
    // Five uploads of one kind, three of them with the uploaded status; the failed and the pending
    // one count in the total only, hence the 3/5 below.
    for (const Status status : {Status::UploadedToKivoStor, Status::UploadedToKivoStor,
                                Status::UploadedToKivoStor, Status::NetworkError, Status::Pending}) {
        MediaFile file;
        file.fileName = "scan.txt";
        upload(file, ShareType::KivoStor, status);
    }
    MediaFile fax;
    fax.fileName = "fax.pdf";
    fax.mime = "application/pdf";
    // TargetSucceeded counts as done for a fax, so the single fax gives 1/1, and it stays out of
    // the five KivoSTOR uploads.
    upload(fax, ShareType::Fax, Status::TargetSucceeded);

    MediaFilesWidget& browser = page();
    EXPECT_FALSE(browser.isUploadsMode());
    EXPECT_EQ(button("uploadsToKivoSTORButton")->text(), QStringLiteral("Uploads to KivoSTOR (3/5)"));
    EXPECT_EQ(button("uploadsToEMRButton")->text(), QStringLiteral("Uploads to EMR (0/0)"));
    EXPECT_EQ(button("faxesSentButton")->text(), QStringLiteral("Faxes sent (1/1)"));
    EXPECT_FALSE(button("backButton")->isVisible());

    enterUploads("faxesSentButton");
    EXPECT_EQ(button("backButton")->text(), QStringLiteral("Faxes sent"));
    EXPECT_TRUE(button("backButton")->isVisible());
    EXPECT_TRUE(button("allCategoryButton")->isChecked());
    EXPECT_TRUE(button("faxesSentButton")->isChecked()) << "the category buttons are a group of their own";
    for (const char* name : {"uploadsToKivoSTORButton", "uploadsToEMRButton", "faxesSentButton"})
        EXPECT_FALSE(button(name)->isVisible()) << name;
    ASSERT_EQ(browser.model()->rowCount(), 1);

    // A category narrows the uploads too.
    button("photoCategoryButton")->click();
    // The one fax is a PDF, so the photo category leaves nothing. Going back then has to reset the
    // category as well as the mode, which the check of the All button below proves.
    EXPECT_EQ(browser.model()->rowCount(), 0);

    button("backButton")->click();
    EXPECT_FALSE(browser.isUploadsMode());
    EXPECT_TRUE(button("allCategoryButton")->isChecked());
    EXPECT_FALSE(button("backButton")->isVisible());
    EXPECT_TRUE(button("uploadsToKivoSTORButton")->isVisible());

    // Showing the page again starts over, without archived items.
    enterUploads("uploadsToEMRButton");
    // With the box checked the counters count archived uploads, and none is archived, so 3/5
    // becomes 0/0. Hiding and showing the page has to undo the mode, the box and the counters
    // together.
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    EXPECT_EQ(button("uploadsToKivoSTORButton")->text(), QStringLiteral("Uploads to KivoSTOR (0/0)"));
    browser.hide();
    browser.show();
    EXPECT_FALSE(browser.isUploadsMode());
    EXPECT_FALSE(browser.showArchived());
    EXPECT_EQ(button("uploadsToKivoSTORButton")->text(), QStringLiteral("Uploads to KivoSTOR (3/5)"));
}

TEST_F(MediaFilesTest, TheSameArchivedValueAgainDoesNotRecount)
{
    MediaFilesWidget& browser = page();
    // The recount leaves a line in the log, and that line is the evidence here. The log is cleared
    // after the page is made, so a count done while showing it isn't mistaken for one caused by
    // the toggle.
    LogCapture::instance().clear();
    // False is the state the page starts in, so nothing has to be counted; true is a real change
    // and has to count.
    browser.onShowArchivedCheckBoxToggled(false);
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("updateUploadCategoryButtonsText() time:")));
    browser.onShowArchivedCheckBoxToggled(true);
    EXPECT_TRUE(LogCapture::instance().contains(QStringLiteral("updateUploadCategoryButtonsText() time:")));
}

TEST_F(MediaFilesTest, AClickOnALocalFileAsksTheViewerTwice)
{
    const QString copy = write(QStringLiteral("notes-copy.txt"), "notes");
    attachment("notes.txt", copy);
    MediaFilesWidget& browser = page();
    ASSERT_EQ(browser.model()->rowCount(), 1);

    click(0);
    // The first request comes within the click itself and has the name but no path, so the viewer
    // can react at once. The second, with the path, comes later from the event loop, which is why
    // it is waited for.
    ASSERT_EQ(views->count(), 1);
    EXPECT_EQ(viewedName(0), QStringLiteral("notes.txt"));
    EXPECT_TRUE(viewedPath(0).isEmpty());
    ASSERT_TRUE(waitFor([&] { return views->count() == 2; }));
    EXPECT_EQ(viewedPath(1), copy);
    const auto shown = views->at(1).value(0).value<MediaFileDescription>();
    // The ids tell the viewer which kind of item it got: an attachment has an attachment id above
    // 0 and an upload id of 0.
    EXPECT_GT(shown.attachmentId, 0u);
    EXPECT_EQ(shown.uploadId, 0);
    EXPECT_EQ(shown.uuid, QStringLiteral("m-1"));
    EXPECT_TRUE(warnings.isEmpty());
}

// What could run as a program never reaches the desktop from this page, by
// the Open of an attachment or of an upload, or the viewer's button; the
// user is told why. A document still opens.
TEST_F(MediaFilesTest, ARunnableFileIsRefusedByEveryOpenOfThePageAndTheUserToldWhy)
{
    // The recording handler writes into this list instead of opening anything on the desktop; a
    // refused file must leave it empty.
    QList<QUrl> opened;
    attachments->setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    const struct
    {
        const char* name;
        const char* fileName;
        QByteArray content;
        bool opens;
    } cases[] = {
        {"a document", "scan.pdf", "%PDF-1.4 potassium 4.1", true},
        {"a shell script", "rounds.sh", "#!/bin/sh\necho hi\n", false},
        {"a desktop entry", "rounds.desktop", "[Desktop Entry]\nExec=sh\n", false},
        {"a program", "setup.exe", QByteArray("MZ\x90\x00", 4), false},
        {"a script named as text", "notes.txt", "#!/bin/sh\nrm -rf ~\n", false},
    };
    const QString refusal = QStringLiteral("could run as a program");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QString::fromLatin1(c.fileName);
        // The plain copies hide their type from their names, as a decrypted copy could.
        const QString attachmentCopy = write(QStringLiteral("att-copy-%1").arg(made), c.content);
        attachment(c.fileName, attachmentCopy, "", QStringLiteral("text/plain"), {},
                   ChatMessageAttachment::Downloaded);
        // Made after the attachment above, so it is newer: this one is row 0 and the other row 1,
        // the numbers the steps below select. Rows left by earlier cases lie further down.
        const ChatMessageAttachmentSharedPtr later = onServiceOnly(c.fileName, c.content);
        ASSERT_TRUE(later);
        MediaFile file;
        file.fileName = c.fileName;
        file.decryptedFilePath = write(QStringLiteral("upload-copy-%1").arg(made), c.content).toStdString();
        upload(file);
        // Afresh for each file, its rows the newest of both lists.
        widget.reset();
        MediaFilesWidget& browser = page();
        // The steps run in this order on one page. The two attachment steps need the mode the page
        // starts in; the third switches to uploads, and the last passes a path directly and needs
        // no list.
        const struct
        {
            const char* name;
            std::function<void()> open;
            QString path;
        } opens[] = {
            {"Open of an attachment to download, once it came",
             [&] {
                 select(0);
                 browser.onOpenAttachmentTriggered();
                 // The open can't finish yet, as the file is still on the service. The transfer is
                 // waited for first, so that the page is told of the new status only when the
                 // decrypted copy exists.
                 ASSERT_TRUE(waitFor([&] { return !attachments->isTransferring(later->id); }));
                 // What the chat engine does at the download's end, and tells the page.
                 later->status = ChatMessageAttachment::Downloaded;
                 ASSERT_TRUE(DBHelperConversation::updateAttachment(later, db()));
                 // Nothing else passes the news to the page in this test. This call is what makes
                 // it take up the open it kept waiting.
                 browser.onAttachmentStatusChanged(later);
             },
             {}},
            {"Open of an attachment",
             [&] {
                 select(1);
                 browser.onOpenAttachmentTriggered();
             },
             attachmentCopy},
            {"Open of an upload",
             [&] {
                 enterUploads("uploadsToKivoSTORButton");
                 select(0);
                 browser.onOpenUploadTriggered();
             },
             QString::fromStdString(file.decryptedFilePath)},
            {"the viewer's button",
             [&] {
                 MediaFileDescription shown;
                 shown.fileName = name;
                 shown.filePath = attachmentCopy;
                 browser.openFileInExternalViewer(shown);
             },
             attachmentCopy},
        };
        for (const auto& o : opens) {
            SCOPED_TRACE(o.name);
            // Both lists are cleared for each step, so the single warning expected below belongs
            // to this step and not to the one before.
            opened.clear();
            warnings.clear();
            o.open();
            if (c.opens) {
                ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
                // The path in the table is empty for the downloaded attachment, because where its
                // decrypted copy lies is known only after the download; it is read from the
                // attachment here.
                const QString path = o.path.isEmpty() ? later->decryptedPath : o.path;
                EXPECT_EQ(opened, QList<QUrl>{QUrl::fromLocalFile(path)});
                EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();
                continue;
            }
            // A refusal shows as exactly one warning with the reason. The opened list is checked
            // after the warning has come, when the decision about the file has been made.
            ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
            EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
            EXPECT_EQ(warnings.size(), 1);
            EXPECT_TRUE(warnings.value(0).contains(refusal)) << warnings.value(0).toStdString();
        }
    }
}

// A desktop where nothing opens files: no application for any type, no opener.
class NothingOpensHandler : public platform::DefaultHandler
{
public:
    // Gives the reason that ends up in the last line of the page's warning. The text is written
    // without a check, so a caller has to pass a valid pointer.
    bool open(const QUrl&, QString* error) override
    {
        *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    // Reports that no application is known for the type and leaves the error text untouched; the
    // page's message has this reason in its second line.
    ViewerStart startViewer(const QString&, Viewer*, QString*) override { return ViewerStart::NoApplication; }
};

// When nothing on the desktop can open a file, every Open of the page says
// so with the reason, as the chat pane does: also the Open that waits for
// the download.
TEST_F(MediaFilesTest, AnOpenThatNothingCanServeTellsTheUserWhy)
{
    attachments->setDefaultHandler(std::make_unique<NothingOpensHandler>());
    const QByteArray content = "%PDF-1.4 potassium 4.1";
    // The older of the two, so it is row 1, with its copy already here. The one made next is row 0
    // and has to be downloaded first.
    attachment("scan.pdf", write(QStringLiteral("scan-copy"), content), "", QStringLiteral("application/pdf"), {},
               ChatMessageAttachment::Downloaded);
    const ChatMessageAttachmentSharedPtr later = onServiceOnly("later.pdf", content);
    ASSERT_TRUE(later);
    MediaFilesWidget& browser = page();
    // Both refusals are in the text: no application for the type, then the handler's own error.
    // The same text is expected from both opens, with or without a download in between.
    const QString expected = QStringLiteral("The file cannot be opened.\nNo application is set up for this type of "
                                            "file,\nand xdg-open is not installed.");

    select(1);
    browser.onOpenAttachmentTriggered();
    ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings, QStringList{expected});

    warnings.clear();
    select(0);
    browser.onOpenAttachmentTriggered();
    ASSERT_TRUE(waitFor([&] { return !attachments->isTransferring(later->id); }));
    // The end of the download is played by hand: the status is stored, then the page is told. Only
    // then does the waiting open go on and fail, so the warning can't be expected earlier.
    later->status = ChatMessageAttachment::Downloaded;
    ASSERT_TRUE(DBHelperConversation::updateAttachment(later, db()));
    browser.onAttachmentStatusChanged(later);
    ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings, QStringList{expected});
}

// A peer's thumbnail naming a picture of 10000×10000 in a few hundred KB is
// refused from its header; the others are decoded off the GUI thread and the
// list painted again once they are; painting it again decodes nothing again.
TEST_F(MediaFilesTest, ThumbnailsAreBoundedAndDecodedOnceAcrossPaints)
{
    // The cache is shared by the whole process. A picture left in it by an earlier test could be
    // drawn without being read, and the count of two reads below would not be reached.
    PictureCache::clear();
    // Neither attachment has a path or a url; all the page can draw for them is the thumbnail
    // stored in the row.
    attachment("huge.png", QString(), "", QStringLiteral("image/png"), largeSolidPng(10000, 10000));
    attachment("photo.png", QString(), "", QStringLiteral("image/png"),
               solidPicture(Qt::green, QSize(90, 90)));
    MediaFilesWidget& browser = page();
    ASSERT_EQ(browser.model()->rowCount(), 2);
    QListView* list = browser.listView();
    // These counters run for the whole process, so only differences mean anything. They are taken
    // before the event loop runs again, so that the reads caused by the first paint are counted.
    const quint64 before = BoundedImageReader::headersRead();
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    // Whether the small one is drawn: its green is on the list.
    const auto greenShown = [&] {
        const QImage shown = list->viewport()->grab().toImage();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (shown.pixelColor(x, y) == QColor(Qt::green))
                    return true;
        return false;
    };
    // The whole wait runs inside the measurement, since the decoding happens on other threads
    // while the event loop turns. An assertion that fails in here leaves the lambda only; the
    // checks after it still run.
    const qint64 growth = peakGrowthOf([&] {
        // The rows are laid out, painted and painted again once the
        // thumbnails are decoded, from the event loop.
        ASSERT_TRUE(waitFor([&] { return !list->visualRect(list->model()->index(1, 0)).isEmpty(); }));
        // Two headers are read because the huge picture's header is needed to refuse it. Waiting
        // for the green as well makes sure the small one was decoded and painted, not just looked
        // at.
        ASSERT_TRUE(waitFor([&] { return BoundedImageReader::headersRead() - before == 2 && greenShown(); }));
        for (int paint = 0; paint < 3; ++paint)
            list->viewport()->grab();
    });
    // A negative growth means there is no measurement, so the limit is skipped. At 4 bytes a
    // pixel, 10000 × 10000 takes 400,000,000 bytes, far above the limit of 67,108,864, while the
    // 90 × 90 picture needs about 32 KB.
    if (growth >= 0)
        EXPECT_LT(growth, 64 * 1024 * 1024) << "decoded whole it takes 400 MB at every paint";
    EXPECT_EQ(BoundedImageReader::headersRead() - before, 2u)
        << "one read for each thumbnail, not each paint";
    // The number has to be unchanged: a single read on the GUI thread would mean that painting
    // waited for a picture.
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
}

// The first item's decryption fails on the pool after the user went on to
// the second: neither its viewer nor its warning shows.
TEST_F(MediaFilesTest, ALateAnswerForAnItemLeftShowsNothing)
{
    MediaFile broken = encryptedHere("broken.txt", "broken");
    // The encrypted file itself is intact and in place; the wrong key makes the decryption fail on
    // the pool instead of the access failing earlier for a missing file.
    broken.key = "not a key";
    upload(broken);
    MediaFile local;
    local.fileName = "local.txt";
    local.decryptedFilePath = write(QStringLiteral("local-copy.txt"), "local").toStdString();
    upload(local);
    MediaFilesWidget& browser = page();
    enterUploads("uploadsToKivoSTORButton");
    ASSERT_EQ(browser.model()->rowCount(), 2);

    click(1); // broken.txt, oldest last
    // This second click is what makes the first item's answer late. The requests expected are
    // broken.txt without a path, local.txt without a path, and local.txt with its path: calls 0, 1
    // and 2.
    click(0);
    // Makes sure the failed decryption is over before anything is checked; its answer may still be
    // queued for the GUI thread.
    QThreadPool::globalInstance()->waitForDone();
    ASSERT_TRUE(waitFor([&] { return views->count() == 3; }));
    // Delivers whatever is still queued. Without this the count of 3 and the empty warnings below
    // could hold merely because the late answer hadn't arrived yet.
    drainGuiThreadJobs();
    QCoreApplication::processEvents();
    EXPECT_EQ(viewedName(0), QStringLiteral("broken.txt"));
    EXPECT_EQ(viewedName(2), QStringLiteral("local.txt"));
    EXPECT_EQ(viewedPath(2), QString::fromStdString(local.decryptedFilePath));
    EXPECT_EQ(views->count(), 3);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();

    // Staying on it, its failure is told.
    click(1);
    ASSERT_TRUE(waitFor([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings, QStringList{QStringLiteral("Cannot decrypt media file")});
}

// What an upload's file access gives, blocking and as a promise.
TEST_F(MediaFilesTest, UploadFileAccessByWhatIsAtHand)
{
    MediaFile oldPassword; // a url, but no key: it can never be read
    oldPassword.fileName = "old.txt";
    oldPassword.url = "srv-old";
    MediaFile decryptable = encryptedHere("secret.txt", "the plain text");
    // Has a url and a key but no copy here. Nothing is stored on the service under this url, which
    // doesn't matter, as the test never lets the page ask for it.
    MediaFile remote;
    remote.fileName = "remote.txt";
    remote.url = "srv-remote";
    remote.key = decryptable.key;
    // A key alone, with no url and no local copy: there is nothing to decrypt and nowhere to fetch
    // it from.
    MediaFile gone;
    gone.fileName = "gone.txt";
    gone.key = decryptable.key;
    const struct
    {
        MediaFile file;
        QString warning; // also the promise's rejection
        bool downloading;
        QString plain;
    } cases[] = {
        {oldPassword,
         QStringLiteral("This file was encrypted using old password and cannot be decrypted anymore"),
         false,
         {}},
        {decryptable, {}, false, QStringLiteral("the plain text")},
        {remote, QStringLiteral("This file is being downloaded. Please retry later."), true, {}},
        {gone, QStringLiteral("This file is no longer available"), false, {}},
    };
    for (const auto& c : cases)
        upload(c.file);
    MediaFilesWidget& browser = page();
    enterUploads("uploadsToKivoSTORButton");
    const int rows = browser.model()->rowCount();
    ASSERT_EQ(rows, 4);
    for (int i = 0; i < rows; ++i) {
        // The uploads were made in table order and the list shows the newest first, so the table
        // is read backwards: row 0 is case 3, the file that is gone, and row 3 is case 0.
        const auto& c = cases[rows - 1 - i]; // newest first
        SCOPED_TRACE(c.file.fileName);
        select(i);

        QString resolved;
        QString rejected;
        bool settled = false;
        // The argument false declines a download. A rejection is caught whether it comes as a
        // QString or as a plain C string; the handlers return nothing, so the last step runs after
        // success and failure alike and ends the wait below.
        browser.uploadFilePathPromise(false)
            .then([&](const QString& path) { resolved = path; })
            .fail([&](const QString& text) { rejected = text; })
            .fail([&](const char* text) { rejected = QString::fromUtf8(text); })
            .then([&] { settled = true; });
        ASSERT_TRUE(waitFor([&] { return settled; }));
        EXPECT_EQ(rejected, c.warning);

        // The blocking form reports through the warning prompt, so the list is emptied first to
        // see what this call alone adds.
        warnings.clear();
        const MediaFilesWidget::FilePathFuture future = browser.uploadFilePathFuture(false);
        EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
        // For the remote file isDownloading is set although no request was sent: it means that the
        // file has still to come, as opposed to one that can't be had.
        EXPECT_EQ(future.isDownloading, c.downloading);
        // Failed and downloading exclude each other. The old password and the missing file are
        // failures; the remote file has a warning too but doesn't count as failed.
        EXPECT_EQ(future.isFailed, c.warning.isEmpty() ? false : !c.downloading);
        if (!c.plain.isEmpty()) {
            EXPECT_TRUE(future.isUsable());
            // Both forms have to lead to the same decrypted copy, not to one plain file for each
            // access.
            EXPECT_EQ(resolved, future.filePath);
            QFile file(future.filePath);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(QString::fromUtf8(file.readAll()), c.plain);
            const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
            // The mask leaves the owner's rights out, so any bit that remains is access by the
            // group or by others.
            EXPECT_FALSE(QFileInfo(future.filePath).permissions() & others)
                << "a plain copy only its owner reads";
        }
    }
    EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), 0)
        << "nothing may download without being asked";
}

// A file only on the server: the popup follows one download, asked for
// twice, and the viewer gets the file once it is here and decrypted.
TEST_F(MediaFilesTest, AFileOnlyOnTheServerDownloadsWithTheProgressPopupThenShows)
{
    // Large enough, with the paced answer below, for the popup to be seen on its way between 0 and
    // 100. The fault has to be set before the click that starts the download.
    const QByteArray plain = bytesOf(600 * 1024);
    upload(onServer("big.txt", plain));
    MediaFilesWidget& browser = page();
    enterUploads("uploadsToKivoSTORButton");
    service.addFault(QStringLiteral("get_file"), Fault::paced(64 * 1024, 20));

    click(0);
    // Checked straight after the click, without turning the event loop: the popup has to be up at
    // once, before any byte has come.
    ProgressBarPopup* popup = browser.downloadProgressPopup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(browser.downloadUrl(), QStringLiteral("srv-big.txt"));
    ASSERT_TRUE(waitFor([&] { return popup->value() > 0; }));
    const int halfway = popup->value();
    EXPECT_LT(halfway, 100);

    // Asked again while it comes: the popup shows again, no second download.
    click(0);
    EXPECT_TRUE(popup->isVisible());
    ASSERT_TRUE(waitFor([&] { return !popup->isVisible(); }));
    // Three requests in all: one without a path for each of the two clicks, then a single one with
    // the path when the download has ended and the file is decrypted.
    ASSERT_TRUE(waitFor([&] { return views->count() == 3 && !viewedPath(2).isEmpty(); }));
    EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), 1);
    QFile shown(viewedPath(2));
    ASSERT_TRUE(shown.open(QIODevice::ReadOnly));
    // Comparing with the plain bytes proves both that the download is complete and that the viewer
    // gets the decrypted file, since the service held only the encrypted one.
    EXPECT_EQ(shown.readAll(), plain);
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();
}

// The popup follows the last download asked for: an earlier one ending is
// only logged.
TEST_F(MediaFilesTest, AnEarlierDownloadEndingLeavesThePopupToTheLastOne)
{
    upload(onServer("small.txt", "small"));
    upload(onServer("large.txt", bytesOf(400 * 1024)));
    MediaFilesWidget& browser = page();
    enterUploads("uploadsToKivoSTORButton");
    // The faults are used up in the order they were added: the first request for a file is held
    // until released, the second is answered slowly.
    service.addFault(QStringLiteral("get_file"), Fault::hold());
    service.addFault(QStringLiteral("get_file"), Fault::paced(32 * 1024, 20));

    click(1); // small.txt, held
    // The first request has to reach the service before the second click. Otherwise the large file
    // could take the hold meant for the small one, and the two downloads would change roles.
    ASSERT_TRUE(waitFor([&] { return service.requestCount(QStringLiteral("get_file")) == 1; }));
    click(0); // large.txt, paced
    // By now the large file is the one the page waits for; the id is kept to show that the end of
    // the small download doesn't change it.
    const int pending = browser.pendingMediaFileId();
    LogCapture::instance().clear();
    ASSERT_EQ(service.releaseHeld(QStringLiteral("get_file")), 1);
    // This log line is the only visible trace of the small file's end, so it marks the moment to
    // check that the popup is still up. The large file is paced so that it is still coming then.
    ASSERT_TRUE(waitFor([&] {
        return LogCapture::instance().contains(QStringLiteral("download finished but current pending id is"));
    }));
    EXPECT_TRUE(browser.downloadProgressPopup()->isVisible());
    EXPECT_EQ(browser.pendingMediaFileId(), pending);
    ASSERT_TRUE(waitFor([&] { return !browser.downloadProgressPopup()->isVisible(); }));
    // The last request is looked at instead of a fixed number, and it has a path only when the
    // file is there. Its name has to be that of the large file.
    ASSERT_TRUE(waitFor([&] { return !viewedPath(views->count() - 1).isEmpty(); }));
    EXPECT_EQ(viewedName(views->count() - 1), QStringLiteral("large.txt"));
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();
}

// The known total wins, as in 500 of 1000 with no recorded size: 50. The recorded size steps in
// only for a total of -1; a total of 0 or -2 gives -1, no percentage, even with a size of 1000 at
// hand. The last case goes beyond 32 bits: 3,000,000,000 of 4,000,000,000 has to give 75.
TEST_F(MediaFilesTest, DownloadPercentOfTheRecordedSizeWhenTheTotalIsUnknown)
{
    const struct
    {
        qint64 received, total, size;
        int percent;
    } cases[] = {
        {500, -1, 1000, 50}, {500, 1000, 0, 50}, {500, 0, 1000, -1},
        {500, -2, 1000, -1}, {1, -1, 0, -1},     {3000000000LL, 4000000000LL, 0, 75},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MediaFilesWidget::downloadPercent(c.received, c.total, c.size), c.percent)
            << c.received << "/" << c.total << " of " << c.size;
}

// Blocking and promise forms for an attachment that still has to come.
TEST_F(MediaFilesTest, AnAttachmentNotYetHereIsNotDownloadedWithoutBeingAsked)
{
    // The url is the only difference between the two: with one the file can still come, without
    // one it is gone. The first made is the older, so later.txt is row 1 and nowhere.txt row 0.
    attachment("later.txt", QString(), "att-later");
    attachment("nowhere.txt", QString());
    MediaFilesWidget& browser = page();
    ASSERT_EQ(browser.model()->rowCount(), 2);
    const struct
    {
        int row;
        QString text;
        bool downloading;
    } cases[] = {
        {1, QStringLiteral("This file is being downloaded. Please retry later."), true},
        {0, QStringLiteral("This file is no longer available"), false},
    };
    for (const auto& c : cases) {
        select(c.row);
        warnings.clear();
        const MediaFilesWidget::FilePathFuture future = browser.selectedItemFilePathFuture(false);
        EXPECT_EQ(warnings, QStringList{c.text});
        EXPECT_EQ(future.isDownloading, c.downloading);
        QString rejected;
        // The handler returns an empty QString because it stands in for the path the promise would
        // have given, so its type has to match. The promise rejects with the same text that the
        // blocking form shows as a warning.
        browser.selectedItemFilePathPromise(false).fail([&](const char* text) {
            rejected = QString::fromUtf8(text);
            return QString();
        });
        ASSERT_TRUE(waitFor([&] { return !rejected.isEmpty(); }));
        EXPECT_EQ(rejected, c.text);
    }
    // Four accesses have been made, two to a file that could be fetched, and the service must not
    // have seen a request for any of them.
    EXPECT_EQ(service.requestCount(QStringLiteral("get_file")), 0);
}

// A right-click on a row of either list opens its menu at the pointer.
TEST_F(MediaFilesTest, TheMenuOpensAtThePointer)
{
    MediaFile file;
    file.fileName = "scan.txt";
    file.decryptedFilePath = write(QStringLiteral("scan-copy.txt"), "scan").toStdString();
    upload(file, ShareType::KivoStor, Status::UploadedToKivoStor);
    attachment("att.txt", write(QStringLiteral("att-copy.txt"), "att"));
    MediaFilesWidget& browser = page();

    const struct
    {
        const char* list;
        const char* enter;
    } cases[] = {{"attachments", nullptr}, {"uploads", "uploadsToKivoSTORButton"}};
    // The attachments come first because the page opens in that mode; the second round presses the
    // button to reach the uploads.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        if (c.enter)
            enterUploads(c.enter);
        // Taken anew in each round, after the mode has changed, so that the list now showing is
        // the one clicked on.
        QListView* list = browser.listView();
        ASSERT_EQ(list->model()->rowCount(), 1);
        const QPoint pointer = list->visualRect(list->model()->index(0, 0)).center();
        const QPoint expected = list->viewport()->mapToGlobal(pointer);
        // A point that no row centre gives; if no menu opens it stays as it is and the comparison
        // fails.
        QPoint openedAt(-1, -1);
        // The open menu holds up sendEvent() until it closes, so the check has to come from
        // inside: the timer fires while the menu is up, notes its position and closes it. Without
        // it the test would hang.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                openedAt = menu->pos();
                menu->close();
            }
        });
        poll.start(5);
        // The event carries the point twice, in viewport and in screen coordinates, and is sent to
        // the viewport, which the first one refers to. The menu's position is compared with the
        // screen one.
        QContextMenuEvent event(QContextMenuEvent::Mouse, pointer, expected);
        QApplication::sendEvent(list->viewport(), &event);
        EXPECT_EQ(openedAt, expected);
    }
}

TEST_F(MediaFilesTest, ArchiveRestoreAndDeleteWithItsQuestion)
{
    MediaFile kept;
    // The markup in the name is for the question at the end, which is HTML and has to show the
    // name as text.
    kept.fileName = "<b>kept</b>.txt";
    kept.decryptedFilePath = write(QStringLiteral("kept-copy.txt"), "kept").toStdString();
    upload(kept, ShareType::KivoStor, Status::UploadedToKivoStor);
    const QString copy = write(QStringLiteral("att-copy.txt"), "att");
    attachment("att.txt", copy);
    MediaFilesWidget& browser = page();

    // An attachment: archived from the list, restored from the archived one.
    ASSERT_EQ(browser.model()->rowCount(), 1);
    // The caller owns the menu, here and in the later calls that store it. Making it also selects
    // the row, and its actions work on that selection.
    std::unique_ptr<QMenu> menu(
        browser.createContextMenu(browser.listView()->visualRect(browser.model()->index(0, 0)).center()));
    ASSERT_TRUE(menu);
    QStringList entries;
    for (QAction* action : menu->actions())
        entries << action->text();
    // Just the first four entries are compared; more may follow. Archive is at index 2, the
    // position triggered next.
    EXPECT_EQ(entries.mid(0, 4), (QStringList{QStringLiteral("Open"), QStringLiteral("View related message"),
                                              QStringLiteral("Archive"), QStringLiteral("Delete")}));
    menu->actions().at(2)->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.model()->rowCount(), 0);
    // The box switches to the archived items instead of adding them, which is why restoring the
    // item below empties this list and the item is back once the box is unchecked.
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    ASSERT_EQ(browser.model()->rowCount(), 1);
    menu.reset(
        browser.createContextMenu(browser.listView()->visualRect(browser.model()->index(0, 0)).center()));
    // Same position in the menu, but for an archived item the entry has turned into Restore.
    ASSERT_EQ(menu->actions().at(2)->text(), QStringLiteral("Restore"));
    menu->actions().at(2)->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.model()->rowCount(), 0);
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(false);
    EXPECT_EQ(browser.model()->rowCount(), 1);

    // Outside every row: no menu and no selection.
    EXPECT_FALSE(browser.createContextMenu(QPoint(5, 400)));
    EXPECT_EQ(browser.selectedRow(), -1);

    // An upload: archived, counted among the archived, restored.
    enterUploads("uploadsToKivoSTORButton");
    ASSERT_EQ(browser.model()->rowCount(), 1);
    menu.reset(
        browser.createContextMenu(browser.listView()->visualRect(browser.model()->index(0, 0)).center()));
    entries.clear();
    // Disabled entries would be marked with "(off)", so the comparison proves the names, their
    // order and that all five can be used.
    for (QAction* action : menu->actions())
        entries << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Open"), QStringLiteral("View details"),
                                    QStringLiteral("Upload again"), QStringLiteral("Archive"),
                                    QStringLiteral("Delete")}));
    // Index 3 here, not 2 as for an attachment, because the upload menu has an entry more before
    // Archive.
    menu->actions().at(3)->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(browser.model()->rowCount(), 0);
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    // Counted among the archived uploads now: one, and it was uploaded, so 1/1.
    EXPECT_EQ(button("uploadsToKivoSTORButton")->text(), QStringLiteral("Uploads to KivoSTOR (1/1)"));
    ASSERT_EQ(browser.model()->rowCount(), 1);
    browser.createContextMenu(browser.listView()->visualRect(browser.model()->index(0, 0)).center());
    // The slot is called directly and goes by the selected row. The same slot archives and
    // restores: on an archived upload it takes the row out of the archived list.
    browser.onArchiveUploadTriggered();
    EXPECT_EQ(browser.model()->rowCount(), 0);
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(false);
    ASSERT_EQ(browser.model()->rowCount(), 1);

    // Deleting asks, naming the file as text; "No" keeps it.
    browser.createContextMenu(browser.listView()->visualRect(browser.model()->index(0, 0)).center());
    browser.onDeleteUploadTriggered();
    // The answer is still "No". The name appears escaped within the HTML, so its tags are read as
    // characters and can't change how the question looks.
    ASSERT_EQ(
        questions,
        QStringList{QStringLiteral(
            "<html>Are you sure you want to delete:<br><strong>&lt;b&gt;kept&lt;/b&gt;.txt</strong>?")});
    EXPECT_EQ(browser.model()->rowCount(), 1);
    answer = true;
    // The row is still selected after the "No", so the slot can be called again without a new
    // right-click. This time the prompt answers yes.
    browser.onDeleteUploadTriggered();
    EXPECT_EQ(browser.model()->rowCount(), 0);
    // Deleting takes the decrypted copy off the disk along with the row, and the counters are
    // brought up to date without the page being shown again.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(kept.decryptedFilePath)));
    EXPECT_EQ(button("uploadsToKivoSTORButton")->text(), QStringLiteral("Uploads to KivoSTOR (0/0)"));
}

} // namespace
} // namespace kivo::test
