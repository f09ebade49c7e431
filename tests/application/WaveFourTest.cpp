// Attachments, archiving, change notifications, the media browser and the
// settings in two programs on one display (Alice's here, Bob's the GUI
// driver), with Kamailio, the test service and its notifier, and an archive
// server registered beside them as the archive of their group:
// 1. Alice writes with a misspelled word, an emoji from the picker, a pasted
//    picture and a dropped PDF; Bob's page shows them, his desktop's viewer
//    gets a decrypted copy of the PDF, gone once it exits, and he saves the
//    picture with Save As.
// 2. The archive server gets Alice's messages and her status log says so;
//    while it answers 480 the push goes on, and after the back-off the held
//    message and the later one are archived.
// 3. Bob renamed at the service: the notifier's "user" change notification
//    renames him in Alice's roster and open conversation; the same sent by
//    an ordinary user changes nothing.
// 4. The picture goes to the archive from the Media Files page; the archive's
//    verdict marks it uploaded and it opens in the image viewer.
// 5. The settings window, category by category; a problem report; a personal
//    group holding Bob, and a conversation from it; a manual proxy with its
//    credentials for the next sign-in.
// Pictures of every step land in build/screenshots/e2e/wave4/.

#include "ProgramRoads.h"

#include "ArchiveServerPeer.h"
#include "ConnectProxy.h"
#include "EmojiFolder.h"
#include "SpellingUnderlines.h"
#include "TestKeys.h"

#include "core/connect/PushMessageToKivoStorHelper.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "ui/CredentialsDialog.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/NetworkProxySettingsDialog.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/emoticons/EmoticonsModel.h"
#include "ui/mainwindow/emoticons/EmoticonsPopup.h"
#include "ui/mainwindow/emoticons/EmoticonsTableView.h"
#include "ui/mainwindow/media/MediaFileViewerContainer.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/roster/PersonalGroupDialog.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadEventTableModel.h"
#include "ui/settings/SettingsWidget.h"
#include "ui/settings/SupportEmailDialog.h"
#include "util/NetworkProxySettings.h"
#include "widget/ContactTextEdit.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QImage>
#include <QJsonDocument>
#include <QListView>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTableWidget>

namespace {

using kivo::test::ArchiveServerPeer;
using kivo::test::processEventsUntil;
using kivo::testservice::ServiceSip;

// Serves as the archive's account id, as the user part of its SIP address and as the upload target
// in the verdict of section 4. The three must agree for the program to tie them to one archive.
constexpr char ArchiveId[] = "kivostor";
// Used in three forms: plain for the account at the service, passed through sipPassword for the
// SIP registration, and as the key that encrypts the account's private key.
constexpr char ArchivePassword[] = "Archive-pw-4";

// Fixture for the one long scenario below. It adds the archive to the peers through the base's
// hooks, gives Bob's program a desktop of its own, and holds the helpers that read what the
// archive took and what Alice's details window shows.
class WaveFour : public kivo::test::TwoPrograms
{
protected:
    WaveFour() { shotsFolder = QStringLiteral("wave4"); }

    // The archive account, the archive server of the group Alice and Bob share.
    void adjustPeers(kivo::test::MessagingPeers::Options* options) override
    {
        // The account's public key and its encrypted private key both come from Rsa4096Pem, the
        // key startArchive hands to the archive peer. If they differed, messages encrypted for the
        // account could not be opened by the peer and the request.decrypted checks would fail.
        kivo::test::TestUser archive = kivo::test::MessagingPeers::person(
            QLatin1String(ArchiveId), QStringLiteral("Archive"), QLatin1String(ArchivePassword));
        archive.publicKey = QString::fromStdString(
            kx::EvpKey::readPrivateKey(kivo::test::Rsa4096Pem, std::string()).publicKeyPem());
        archive.privateKey = kivo::test::ServiceState::encryptPrivateKey(
            QString::fromLatin1(kivo::test::Rsa4096Pem), archive.password);
        options->service.state.addUser(archive);
        kivo::test::TestGroup group{QStringLiteral("g1"), QStringLiteral("Cardiology"), QStringLiteral("CARD")};
        group.kivoStorInfo = QVariantMap{
            {QStringLiteral("kivo_id"), QLatin1String(ArchiveId)},
            {QStringLiteral("sip_uri"), QStringLiteral("sip:%1@example.test").arg(QLatin1String(ArchiveId))}};
        options->service.state.addGroup(group);
    }

    void TearDown() override
    {
        // Null when the archive did not start or the test ended before starting it. It is stopped
        // ahead of the base's teardown because it was set up through the Kamailio that the base
        // holds.
        if (archive)
            archive->stop();
        TwoPrograms::TearDown();
    }

    // Bob's desktop knows one viewer of PDF files: it records the path it
    // was given and a copy of the file, then exits.
    void adjustBobsEnvironment(const QString& bobHome, QProcessEnvironment* environment) override
    {
        // The machine's own applications must not win over the recording viewer. The data
        // directory holds nothing but a link to the MIME database, which is still needed to
        // recognise a PDF, and the configuration directory stays empty, so the associations come
        // from Bob's home.
        const QString system = home.filePath(QStringLiteral("system"));
        QDir().mkpath(system + QStringLiteral("/share"));
        QDir().mkpath(system + QStringLiteral("/xdg"));
        QFile::link(QStringLiteral("/usr/share/mime"), system + QStringLiteral("/share/mime"));
        environment->insert(QStringLiteral("XDG_DATA_DIRS"), system + QStringLiteral("/share"));
        environment->insert(QStringLiteral("XDG_CONFIG_DIRS"), system + QStringLiteral("/xdg"));
        // A desktop name would bring desktop-specific association files and openers into play, and
        // these could choose another program than the one set up here.
        environment->remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        // The script copies into .part files and renames them, with the path file moved last, so
        // once viewed-path.txt exists viewed.pdf is complete. Its loop sleeps 0.1 s a round: 40
        // rounds make the four seconds, 600 the minute. Released at round 12, it still runs on to
        // round 40.
        const QString viewer = home.filePath(QStringLiteral("bin/recording-viewer"));
        QDir().mkpath(QFileInfo(viewer).absolutePath());
        // It stays open until the test lets it go, four seconds at least and
        // a minute at most, as a viewer does while the user reads: the
        // program watches it (a viewer gone at once handed the file on).
        writeFile(viewer, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1.part' && cat \"$1\" > '%2.part' && "
                                         "mv '%2.part' '%2' && mv '%1.part' '%1'\n"
                                         "i=0; while { [ ! -e '%3' ] || [ $i -lt 40 ]; } && [ $i -lt 600 ]; do sleep 0.1; "
                                         "i=$((i+1)); done\n")
                              .arg(viewedPath(), viewedCopy(), viewerReleased())
                              .toUtf8());
        // writeFile leaves an ordinary file without the execute bit, and the desktop entry starts
        // the script directly, so the launch would fail without this.
        QFile::setPermissions(viewer, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString applications = bobHome + QStringLiteral("/.local/share/applications");
        QDir().mkpath(applications);
        // The %f is no place marker for arg() and stays in the text; whoever launches the entry
        // replaces it with the path of the one file to open, which reaches the script as $1.
        writeFile(applications + QStringLiteral("/recording-viewer.desktop"),
                  QStringLiteral("[Desktop Entry]\nType=Application\nName=Recording viewer\nExec=\"%1\" %f\n")
                      .arg(viewer)
                      .toUtf8());
        QDir().mkpath(bobHome + QStringLiteral("/.config"));
        // The name must equal that of the desktop file written above, as this is how the
        // association finds the entry.
        writeFile(bobHome + QStringLiteral("/.config/mimeapps.list"),
                  "[Default Applications]\napplication/pdf=recording-viewer.desktop\n");
    }

    // The three files are how the viewer script and the test talk: the script writes the first
    // two, and the test creates the third to let the script end. They lie in the test's home
    // folder, outside Bob's.
    QString viewedPath() const { return home.filePath(QStringLiteral("viewed-path.txt")); }
    QString viewedCopy() const { return home.filePath(QStringLiteral("viewed.pdf")); }
    QString viewerReleased() const { return home.filePath(QStringLiteral("viewer-released")); }

    // A failed open returns from this helper only, with the failure recorded, and the caller goes
    // on. The bytes are flushed when the QFile is destroyed at the end, so another process can
    // read the file as soon as the call returns.
    static void writeFile(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        file.write(bytes);
    }
    // A file that cannot be opened gives the same empty array as an empty file. Callers compare
    // the result with known content or use it as a path, so a missing file shows up as a failed
    // check there.
    static QByteArray readFile(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Returns null after recording the failure, since a function with a return value cannot use
    // the ASSERT macros; the caller has to check the pointer. The peer gets its private key in the
    // clear, while the service holds the same key encrypted.
    std::unique_ptr<ArchiveServerPeer> startArchive()
    {
        const ArchiveServerPeer::Options options = ArchiveServerPeer::Options::through(
            *kamailio, ArchiveId, kivo::test::MessagingPeers::sipPassword(QLatin1String(ArchivePassword)).toLatin1());
        auto peer = std::make_unique<ArchiveServerPeer>(options, QString::fromLatin1(kivo::test::Rsa4096Pem));
        QString error;
        if (!peer->start(&error)) {
            ADD_FAILURE() << "the archive server does not register: " << error.toStdString();
            return nullptr;
        }
        return peer;
    }

    // The uuids of the chat messages the archive server took (200).
    QStringList archivedUuids() const
    {
        // The uuid sits in the update's data under modifier, then $set. Requests answered 480 are
        // left out, so a held message appears here once a later attempt got 200. Order is that of
        // the requests and repeats are kept; callers only ask whether a uuid is contained.
        QStringList uuids;
        for (const ArchiveServerPeer::Request& request : archive->requests())
            if (request.code == 200 && request.command == QLatin1String("update"))
                uuids << request.data.value(QStringLiteral("modifier"))
                             .toMap()
                             .value(QStringLiteral("$set"))
                             .toMap()
                             .value(QStringLiteral("uuid"))
                             .toString();
        return uuids;
    }

    // What the message's details window lists, once it shows.
    QStringList statusLogOf(QWebView* page, const QString& uuid)
    {
        // The menu picker is set up before the right click, so that it is already waiting when the
        // menu opens.
        const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("View Message Details"));
        rightClickMessage(mainWindow(), page, uuid);
        processEventsUntil([&] { return *picked; }, 10000);
        // A wait that runs out is not reported here: without a popup the list stays empty and the
        // caller's search for its line fails. Hidden popups are passed over, so one put away by
        // closeStatusLog is not read again.
        MessageStatusLogPopup* popup = nullptr;
        processEventsUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* found = dynamic_cast<MessageStatusLogPopup*>(widget); found && found->isVisible())
                        popup = found;
                return popup != nullptr;
            },
            10000);
        QStringList cells;
        if (!popup)
            return cells;
        // Cells without an item are skipped, so a position in the list does not tell the row or
        // column; callers look for a whole cell text instead.
        QTableWidget* table = popup->table();
        for (int row = 0; row < table->rowCount(); ++row)
            for (int column = 0; column < table->columnCount(); ++column)
                if (QTableWidgetItem* item = table->item(row, column))
                    cells << item->text();
        return cells;
    }

    // Hiding is enough, as statusLogOf considers visible popups only. It also clears the window
    // out of the pictures that follow.
    void closeStatusLog()
    {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (dynamic_cast<MessageStatusLogPopup*>(widget))
                widget->hide();
    }

    // Null until the test has started it. archivedUuids uses it without a check, so it must not be
    // called earlier.
    std::unique_ptr<ArchiveServerPeer> archive;
};

TEST_F(WaveFour, AttachmentsArchiveChangeNotificationsMediaAndSettingsInTwoPrograms)
{
    // Eight characters of a fresh uuid that go into the texts and the PDF's name. They let later
    // checks find this run's messages, and show that none of that text is readable in what the
    // archive got on the wire.
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // The clipboard, window activation and the two programs side by side are exercised on a real X
    // display; another platform plugin would leave those steps untested.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The archive must be registered before Alice sends anything, or the first pushes would meet
    // an absent server instead of the 200 that section 2 expects.
    archive = startArchive();
    ASSERT_TRUE(archive);
    // A catalogue of a few emoji, read by both programs.
    const kivo::test::InstalledEmoji emoji({QStringLiteral("1F600"), QStringLiteral("1F44D")});

    // Filled in by the sign-in. A fatal failure inside that helper returns from the helper alone,
    // so the wrapper is what stops the test before the pointers below are read.
    SignedInWindow alices;
    ASSERT_NO_FATAL_FAILURE(
        signInThroughTheLoginWindow(QStringLiteral("01-alice-login-window"), &alices, QPoint(0, 0)));
    MainWindow* window = alices.window;
    RosterWidget* roster = alices.roster;
    ChatWidget* chat = alices.chat;
    // Bob's program gets the folder of the same small catalogue, so the emoji Alice picks can be
    // drawn on his page.
    std::unique_ptr<kivo::test::HeadlessProcess> bobs =
        startBobsProgram({QStringLiteral("--emoticons-dir"), emoji.path()});
    ASSERT_TRUE(bobs);
    // perform sends Bob's program a command and names the answer to wait for; the pattern recurs
    // through the test. The transcript is printed on failure, since Bob's windows live in another
    // process and cannot be inspected from here.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("login %1 %2").arg(bob.email, bob.password),
                           QStringLiteral("logged-in"))))
        << bobs->transcript().toStdString() << bobs->standardError().toStdString();
    // Alice's window was placed at 0,0, so this sets Bob's to the right of it and one picture can
    // show both.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("place 1300 0"), QStringLiteral("placed"))));

    // --- 1. Attachments: Alice's conversation with Bob from his roster row.
    ASSERT_NO_FATAL_FAILURE(clickContactRow(roster, bob.kivoId));
    // The search starts in newConversationFrame, so a button of that name elsewhere in the window
    // cannot be taken. The pointer is used again in section 5 for the personal group.
    QPushButton* start =
        chat->form()->newConversationFrame->findChild<QPushButton*>(QStringLiteral("newConversationButton"));
    ASSERT_TRUE(start);
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    QTest::mouseClick(start, Qt::LeftButton);
    SpellTextEdit* composer = chat->form()->textEdit;
    ASSERT_TRUE(processEventsUntil([&] { return composer->isVisible() && composer->isEnabled(); }, 10000));
    composer->setFocus();
    // The text carries the misspelled word and the tag; the closing space keeps the tag apart from
    // the emoji that follows, so it stays a word of its own.
    QTest::keyClicks(composer, QStringLiteral("Pateint in bed 7 is stable ") + tag + QLatin1Char(' '));
    // The underline is polled for, not expected right after typing. A miss is recorded but does
    // not end the test, as nothing later depends on it.
    EXPECT_TRUE(processEventsUntil(
        [&] { return kivo::test::underlinedWords(composer->document()).contains(QStringLiteral("Pateint")); },
        10000))
        << kivo::test::underlinedWords(composer->document()).join(QLatin1Char(',')).toStdString();
    // The emoji from the picker.
    QTest::mouseClick(chat->form()->emoticonButton, Qt::LeftButton);
    EmoticonsPopup* picker = nullptr;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<EmoticonsPopup*>(widget); found && found->isVisible())
                    picker = found;
            return picker != nullptr;
        },
        10000));
    shoot(QStringLiteral("01-emoji-picker"));
    // visualRect gives coordinates of the viewport, so the click has to go to the viewport and not
    // to the view itself. The popup closing is taken as the sign that the first emoji was chosen.
    EmoticonsTableView* grid = picker->tableView();
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      grid->visualRect(grid->model()->index(0, 0)).center());
    ASSERT_TRUE(processEventsUntil([&] { return !picker->isVisible(); }, 10000));
    // A picture pasted, a PDF dropped.
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    QApplication::clipboard()->setImage(picture);
    // The X selection is the program's own once the server says so.
    ASSERT_TRUE(processEventsUntil([] { return QApplication::clipboard()->mimeData()->hasImage(); }, 10000));
    // The picker had the user's attention last. Window activation is asked of the window manager
    // and happens later, so the focus is awaited before the paste key is sent.
    window->activateWindow();
    composer->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return composer->hasFocus(); }, 10000));
    QTest::keyClick(composer, Qt::Key_V, Qt::ControlModifier);
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // removeAttachmentsFromHtml changes the text it is given and returns the paths of the
            // files it took out. It therefore works on a copy, and the composer keeps its content
            // while the loop polls.
            QString shownHtml = composer->toHtml();
            return !ChatWidget::removeAttachmentsFromHtml(&shownHtml).isEmpty();
        },
        10000))
        << composer->toHtml().toStdString();
    QString html = composer->toHtml();
    const QStringList pasted = ChatWidget::removeAttachmentsFromHtml(&html);
    ASSERT_EQ(pasted.size(), 1);
    // The program picks the name under which it stores a pasted picture. It is read here because
    // Bob's page, his Save As and the row in the Media Files page are later looked up by it.
    const QString pictureName = QFileInfo(pasted.first()).fileName();
    shoot(QStringLiteral("02-alice-composed-misspelling-emoji-and-picture"));
    // Connected before the first send so that no uuid is missed. Section 2 checks these uuids
    // against the archive, and the sends below watch the list grow.
    QStringList sentUuids;
    QObject::connect(chat, &ChatWidget::chatMessageSent,
                     [&](const core::connect::ChatMessage& message) { sentUuids << message.metadata.uuid; });
    QTest::mouseClick(chat->form()->sendButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return !sentUuids.isEmpty(); }, 10000));
    // A PDF dropped on the conversation, sent after it.
    const QString pdfName = QStringLiteral("discharge-%1.pdf").arg(tag);
    const QString pdf = home.filePath(pdfName);
    // The smallest content that passes for a PDF by its header. The same bytes are compared with
    // what Bob's viewer received, which covers the whole way through encryption and back.
    const QByteArray pdfBytes = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n";
    writeFile(pdf, pdfBytes);
    EXPECT_TRUE(dropFile(chat, pdf));
    // The text is fetched anew, since the earlier call stripped the old copy. Expecting exactly
    // one path shows two things: the first send emptied the composer of the picture, and a dropped
    // file is referred to where it lies.
    html = composer->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{pdf});
    shoot(QStringLiteral("03-alice-dropped-a-pdf"));
    // Growth is measured against the current count, not a fixed number, so the check holds however
    // many uuids the first send produced.
    const int sentBefore = sentUuids.size();
    QTest::mouseClick(chat->form()->sendButton, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return sentUuids.size() > sentBefore; }, 10000));

    // Bob's page: the text with the emoji picture, the thumbnail and the PDF's icon.
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("activate"), QStringLiteral("active"))));
    ASSERT_TRUE(ok(perform(*bobs, QStringLiteral("open-top"), QStringLiteral("opened"))))
        << bobs->transcript().toStdString();
    // The two attachments are the picture and the PDF. Both names are checked without regard to
    // order.
    const QJsonObject shown = perform(*bobs, QStringLiteral("page-attachments 2"), QStringLiteral("attachments"));
    ASSERT_TRUE(ok(shown)) << bobs->transcript().toStdString();
    const QJsonArray names = shown.value(QStringLiteral("names")).toArray();
    EXPECT_TRUE(names.contains(pdfName) && names.contains(pictureName)) << bobs->transcript().toStdString();
    // The pictures must be embedded in the page as data URLs, so what is shown does not depend on
    // a file that might be gone later.
    for (const QJsonValue& src : shown.value(QStringLiteral("pictures")).toArray())
        EXPECT_TRUE(src.toString().startsWith(QLatin1String("data:image/"))) << src.toString().toStdString();
    EXPECT_GE(shown.value(QStringLiteral("emoji")).toInt(), 1) << bobs->transcript().toStdString();
    // One text holding the tag is enough, as the page may list others beside it.
    bool textShown = false;
    for (const QJsonValue& text : shown.value(QStringLiteral("texts")).toArray())
        textShown = textShown || text.toString().contains(tag);
    EXPECT_TRUE(textShown) << bobs->transcript().toStdString();
    shoot(QStringLiteral("04-bob-sees-text-emoji-thumbnail-and-pdf"));

    // Bob opens the PDF: the viewer gets a decrypted copy, gone once it exited.
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("open-attachment %1").arg(pdfName), QStringLiteral("opening"))))
        << bobs->transcript().toStdString();
    // The answer "opening" comes before the viewer has done its work, so the path file is awaited;
    // once it exists, the copy compared next is complete too.
    ASSERT_TRUE(processEventsUntil([&] { return QFile::exists(viewedPath()); }, 30000))
        << bobs->standardError().right(4000).toStdString();
    EXPECT_EQ(readFile(viewedCopy()), pdfBytes);
    // The script recorded the bytes of its argument, hence the local encoding. Alice's original
    // lies on the same disk, so the path must differ from hers to prove that Bob's program made
    // its own copy.
    const QString decryptedCopy = QString::fromLocal8Bit(readFile(viewedPath()));
    EXPECT_NE(decryptedCopy, pdf);
    EXPECT_TRUE(QFile::exists(decryptedCopy)) << "the copy is there while the viewer runs";
    // Until now the viewer was still running, which is why the copy had to exist. Creating this
    // file lets the script end after its least time, and the program then has 30 seconds to remove
    // the copy.
    writeFile(viewerReleased(), "done");
    EXPECT_TRUE(processEventsUntil([&] { return !QFile::exists(decryptedCopy); }, 30000))
        << decryptedCopy.toStdString();
    // He saves the picture with Save As.
    const QString saved = home.filePath(QStringLiteral("bob-saved.jpg"));
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("save-attachment %1 %2").arg(pictureName, saved),
                           QStringLiteral("saved"))))
        << bobs->transcript().toStdString();
    // Decoding the saved file shows that a readable picture was written and not its encrypted
    // form.
    EXPECT_FALSE(QImage(saved).isNull());
    shoot(QStringLiteral("05-bob-opened-the-pdf-and-saved-the-picture"));

    // --- 2. Archiving: what Alice sent is at the archive, and her status log says so.
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // Taken once per poll and searched for each sent uuid. An empty sentUuids would
            // satisfy all_of at once, but the waits after both sends have ruled that out.
            const QStringList archived = archivedUuids();
            return std::all_of(sentUuids.begin(), sentUuids.end(),
                               [&](const QString& uuid) { return archived.contains(uuid); });
        },
        30000))
        << archivedUuids().join(QLatin1Char(' ')).toStdString();
    // Both halves are needed: the archive could open the request with its key, and the tag,
    // present in the typed text and the PDF's name, is not readable in the body as it travelled.
    for (const ArchiveServerPeer::Request& request : archive->requests()) {
        EXPECT_TRUE(request.decrypted);
        EXPECT_FALSE(request.wireBody.contains(tag.toLatin1()));
    }
    QWebView* page = chat->form()->webView2;
    // The first uuid belongs to the message with the misspelling and the emoji. Its push is known
    // to have been answered 200 by now, so the log can be read without a further wait for the
    // archive.
    const QStringList log = statusLogOf(page, sentUuids.first());
    // The archive server named by the address the service gave it.
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& cell) {
        return cell == QStringLiteral("Sent to KivoSTOR %1@example.test").arg(QLatin1String(ArchiveId));
    })) << log.join(QLatin1Char('|')).toStdString();
    shoot(QStringLiteral("06-alice-status-log-sent-to-kivostor"));
    closeStatusLog();

    // The archive answers 480 for a while: the message is held, the next
    // one waits too, and after the (shortened) back-off both are archived.
    application->session()->archivePush()->setFailedKivoStorWait(2);
    // Set before the message is sent, so its first push cannot slip through with a 200. In SIP,
    // 480 means temporarily unavailable, a reason to try again later and not to give up.
    archive->setDefaultCode(480);
    QString error;
    // Sent through the session and not the composer, since only the push matters here. The result
    // is empty on failure, with the reason in error.
    const auto held = application->session()->sendText(bob.kivoId, QStringLiteral("Held ") + tag, &error);
    ASSERT_TRUE(held) << error.toStdString();
    ASSERT_TRUE(processEventsUntil(
        [&] {
            // The refusal must have been seen before the archive returns to 200. Otherwise the
            // message might be taken at the first try and the back-off would never be exercised.
            for (const ArchiveServerPeer::Request& request : archive->requests())
                if (request.code == 480)
                    return true;
            return false;
        },
        20000));
    // From here the archive accepts again, so what still delays the held message is the program's
    // own wait. The check below asks that both arrive, not in which order.
    archive->setDefaultCode(200);
    const auto later = application->session()->sendText(bob.kivoId, QStringLiteral("Later ") + tag, &error);
    ASSERT_TRUE(later) << error.toStdString();
    EXPECT_TRUE(processEventsUntil(
        [&] {
            const QStringList archived = archivedUuids();
            return archived.contains(held->metadata.uuid) && archived.contains(later->metadata.uuid);
        },
        30000))
        << archivedUuids().join(QLatin1Char(' ')).toStdString();

    // --- 3. Change notifications: Bob renamed at the service.
    const QString bobsRow = kivo::test::contactRow(roster, bob.kivoId).data().toString();
    EXPECT_TRUE(bobsRow.contains(QLatin1String("Bob"))) << bobsRow.toStdString();
    // This changes the service's data alone. Alice's program has no reason to ask again until the
    // notification below arrives, so the new name on her side proves that the notification was
    // acted on. The lambda returns 0 because withState is used with a result throughout.
    service.withState([](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u2"))->firstName = QStringLiteral("Roberta");
        return 0;
    });
    // Kept in a variable because the very same bytes are sent again below by Bob, which leaves the
    // sender as the difference between the two cases.
    const QByteArray renamed = ServiceSip::changeNotification("user", R"({"kivo_id":"u2","operation":"update"})");
    fromService(renamed);
    EXPECT_TRUE(processEventsUntil(
        [&] {
            // Two places show the name, the roster row and the participants of the open
            // conversation, and a refresh of one must not count for both.
            return kivo::test::contactRow(roster, bob.kivoId).data().toString().contains(QLatin1String("Roberta")) &&
                   chat->form()->participantsEdit->firstDisplayName().contains(QLatin1String("Roberta"));
        },
        20000))
        << kivo::test::contactRow(roster, bob.kivoId).data().toString().toStdString() << " / "
        << chat->form()->participantsEdit->firstDisplayName().toStdString();
    shoot(QStringLiteral("07-alice-sees-bob-renamed"));
    // The same from Bob, an ordinary user: nothing changes.
    service.withState([](kivo::test::ServiceState& state) {
        // The service now has a name that Alice has not seen. If her program obeyed Bob's
        // notification it would fetch the contact and show Mallory. The service keeps this name to
        // the end, so later steps identify Bob by his id.
        state.userById(QStringLiteral("u2"))->firstName = QStringLiteral("Mallory");
        return 0;
    });
    // Counts from before the attempt. The first must stay equal, as a fetch would mean Bob's
    // notification was obeyed; the second must grow, which marks the point where the check may be
    // made.
    const int contactInfos = service.requestCount(QStringLiteral("get_contact_info"));
    const int quickMessages = service.requestCount(QStringLiteral("get_quick_messages"));
    ASSERT_NO_FATAL_FAILURE(fromBob(renamed, "cn-from-bob-" + tag.toLatin1()));
    // A message from the service behind it: once it is in, Bob's was handled before it.
    fromService(ServiceSip::changeNotification("quick_messages", "{}"));
    // Absence cannot be waited for, so the later quick_messages notification serves as a marker:
    // when its request reaches the service, the earlier message has had its turn.
    processEventsUntil([&] { return service.requestCount(QStringLiteral("get_quick_messages")) > quickMessages; },
                       10000);
    EXPECT_EQ(service.requestCount(QStringLiteral("get_contact_info")), contactInfos);
    EXPECT_FALSE(kivo::test::contactRow(roster, bob.kivoId).data().toString().contains(QLatin1String("Mallory")));

    // --- 4. The media browser: the picture to the archive from the Media Files page.
    QTest::mouseClick(roster->findChild<QPushButton*>(QStringLiteral("mediaButton")), Qt::LeftButton);
    MediaFilesWidget* browser = roster->mediaFilesWidget();
    ASSERT_TRUE(browser);
    ASSERT_TRUE(processEventsUntil([&] { return browser->isVisible(); }, 10000));
    QListView* list = browser->listView();
    // Stays -1 until the row is found, which the wait tests for. The model is fetched afresh in
    // each round, and the loop is skipped while it is not an attachment list.
    int pictureRow = -1;
    ASSERT_TRUE(processEventsUntil(
        [&] {
            auto* attachments = qobject_cast<MediaFileAttachmentListModel*>(list->model());
            for (int row = 0; attachments && row < attachments->rowCount(); ++row)
                if (QString::fromStdString(attachments->rowData(row)->fileName) == pictureName)
                    pictureRow = row;
            return pictureRow >= 0;
        },
        10000));
    shoot(QStringLiteral("08-alice-media-files"));
    // The count before the upload, so that exactly one new request can be asserted. The sheet
    // closer and the menu picker below are also prepared before the click that sets things going.
    const int uploads = service.requestCount(QStringLiteral("upload_to_kivostor"));
    const std::shared_ptr<bool> told =
        kivo::test::closeSheetWhenShown(QStringLiteral("Upload to Kivo Cloud successful"));
    const std::shared_ptr<bool> picked = kivo::test::pickFromMenuWhenShown(QStringLiteral("Upload to KivoSTOR"));
    {
        // The position is given relative to the viewport, and once more in screen coordinates for
        // placing the menu. sendEvent returns after the event was handled, menu included, so
        // picked can be checked directly without a wait.
        const QPoint at = list->visualRect(list->model()->index(pictureRow, 0)).center();
        QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, list->viewport()->mapToGlobal(at));
        QApplication::sendEvent(list->viewport(), &rightClick);
    }
    EXPECT_TRUE(*picked);
    ASSERT_TRUE(processEventsUntil([&] { return *told; }, 30000));
    ASSERT_EQ(service.requestCount(QStringLiteral("upload_to_kivostor")), uploads + 1);
    // The verdict is built from this request. It has to carry the upload_uuid and the media file
    // entry the program itself sent, or the program could not match the verdict to its upload.
    const kivo::test::HttpRequest upload = service.requests(QStringLiteral("upload_to_kivostor")).last();
    // The archive's verdict, as its notice reaches the user through the service.
    QVariantMap file = upload.data.value(QStringLiteral("media_files")).toList().value(0).toMap();
    // The same key names the file stored at the service just below, so the address in the verdict
    // leads to the very bytes the program uploaded and the viewer has something to fetch.
    file.insert(QStringLiteral("url"), QStringLiteral("wave4-upload"));
    for (const kivo::test::FormPart& part : upload.parts)
        if (part.name == "uploaded_file")
            service.withState([&](kivo::test::ServiceState& state) {
                state.storeFile(QStringLiteral("wave4-upload"), part.body);
                return 0;
            });
    // The layout of an upload status as a change notification: which upload, which archive, which
    // files, and a status whose code 200 stands for success, as in HTTP.
    const QVariantMap verdict{
        {QStringLiteral("payload"),
         QVariantMap{{QStringLiteral("upload_uuid"), upload.data.value(QStringLiteral("upload_uuid"))},
                     {QStringLiteral("upload_type"), QStringLiteral("kivoStor")},
                     {QStringLiteral("upload_target"), QVariantMap{{QStringLiteral("kivostor_kivo_id"),
                                                                    QLatin1String(ArchiveId)}}},
                     {QStringLiteral("media_files"), QVariantList{file}},
                     {QStringLiteral("status"), QVariantMap{{QStringLiteral("code"), 200},
                                                            {QStringLiteral("detailCode"), 0},
                                                            {QStringLiteral("message"), QStringLiteral("Stored")}}}}}};
    fromService(ServiceSip::changeNotification(
        "kivostor-upload-status", QJsonDocument::fromVariant(verdict).toJson(QJsonDocument::Compact)));
    // The button's text carries the counts, and 1/1 is expected once the verdict has been taken
    // in. Waiting for the text also holds back the next steps until then.
    auto* kivoStor = browser->findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"));
    ASSERT_TRUE(kivoStor);
    EXPECT_TRUE(processEventsUntil(
        [&] { return kivoStor->text() == QLatin1String("Uploads to KivoSTOR (1/1)"); }, 20000))
        << kivoStor->text().toStdString();
    // The browser may already be showing the uploads, in which case the click is left out. The
    // same list view then shows the uploads, where the picture is the sole row.
    if (!browser->isUploadsMode())
        QTest::mouseClick(kivoStor, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return list->model()->rowCount() == 1; }, 10000));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                      list->visualRect(list->model()->index(0, 0)).center());
    auto* viewerPage = window->findChild<MediaFileViewerContainer*>();
    ASSERT_TRUE(viewerPage);
    // The page being visible is not enough: viewer() stays null until a file has been opened in
    // it. The event table is awaited separately and needs at least one row.
    EXPECT_TRUE(processEventsUntil([&] { return viewerPage->isVisible() && viewerPage->viewer(); }, 20000));
    EXPECT_TRUE(processEventsUntil(
        [&] { return viewerPage->uploadEventTableModel()->rowCount() >= 1; }, 10000));
    shoot(QStringLiteral("09-alice-upload-in-the-image-viewer"));

    // --- 5. Settings: each category pictured.
    ASSERT_TRUE(kivo::test::chooseFromMainMenu(roster, QStringLiteral("Settings")));
    SettingsWidget* settings = window->settingsWidget();
    ASSERT_TRUE(settings && settings->isVisible());
    auto* categories = settings->findChild<QListWidget*>(QStringLiteral("categoryListWidget"));
    ASSERT_TRUE(categories);
    // The row number doubles as the page number, so the list's order and the page values must stay
    // in step; the click on Support below relies on the same. Hidden categories are skipped.
    // Category 3 gives the picture name 10-settings-03.
    for (int category = 0; category < categories->count(); ++category) {
        if (categories->item(category)->isHidden())
            continue;
        QTest::mouseClick(categories->viewport(), Qt::LeftButton, Qt::NoModifier,
                          categories->visualItemRect(categories->item(category)).center());
        EXPECT_EQ(static_cast<int>(settings->currentPage()), category);
        shoot(QStringLiteral("10-settings-%1").arg(category, 2, 10, QLatin1Char('0')));
    }
    // A problem report from the Support page: the service gets the zip, the
    // dialog tells its number.
    QTest::mouseClick(categories->viewport(), Qt::LeftButton, Qt::NoModifier,
                      categories->visualItemRect(categories->item(SettingsWidget::Support)).center());
    auto* reportButton = settings->findChild<QPushButton*>(QStringLiteral("reportErrorButton"));
    ASSERT_TRUE(reportButton);
    // Filled from inside the nested callbacks. The whole dialog is handled while the click on
    // reportButton is still being processed, which is why the handlers are prepared first and the
    // checks after the click need no wait.
    QString reportAnswer;
    kivo::test::whenReady(
        [] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (qobject_cast<SupportEmailDialog*>(widget) && widget->isVisible())
                    return true;
            return false;
        },
        [&] {
            // The condition only told that a dialog is visible, so the callback looks it up again
            // to get the pointer.
            SupportEmailDialog* report = nullptr;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* found = qobject_cast<SupportEmailDialog*>(widget); found && found->isVisible())
                    report = found;
            QTest::keyClicks(report->findChild<QLineEdit*>(QStringLiteral("subjectLineEdit")),
                             QStringLiteral("Archive status ") + tag);
            QTest::keyClicks(report->findChild<QPlainTextEdit*>(QStringLiteral("messageTextEdit")),
                             QStringLiteral("After the milestone run"));
            shoot(QStringLiteral("11-problem-report"));
            // The handler for the answer is prepared before Send is clicked. It takes report by
            // value, since that local variable is gone once the outer callback has returned. The
            // sheet's text is read before the click that dismisses it.
            kivo::test::whenReady([report] { return kivo::test::shownPopupSheet(report) != nullptr; },
                                  [&, report] {
                                      PopupSheet* sheet = kivo::test::shownPopupSheet(report);
                                      reportAnswer = sheet->infoText();
                                      shoot(QStringLiteral("12-problem-report-number"));
                                      kivo::test::clickPageItem(sheet, QStringLiteral("primaryOptionButton"));
                                  },
                                  30000);
            QTest::mouseClick(report->findChild<QPushButton*>(QStringLiteral("sendPushButton")), Qt::LeftButton);
        },
        10000);
    QTest::mouseClick(reportButton, Qt::LeftButton);
    ASSERT_EQ(service.requestCount(QStringLiteral("report_incident")), 1);
    const kivo::test::HttpRequest report = service.requests(QStringLiteral("report_incident")).first();
    // A zip archive begins with the bytes PK, which tells its part from the form's text fields.
    bool zipped = false;
    for (const kivo::test::FormPart& part : report.parts)
        zipped = zipped || part.body.startsWith("PK");
    EXPECT_TRUE(zipped);
    EXPECT_TRUE(reportAnswer.contains(QLatin1String("Report #INC-"))) << reportAnswer.toStdString();
    settings->close();

    // A personal group holding Bob, and a conversation started from it.
    const auto clickRoster = [&](const char* name) {
        // An ASSERT in here leaves the lambda alone, so the calls are wrapped in
        // ASSERT_NO_FATAL_FAILURE. Insisting on a visible and enabled button keeps the test to
        // what a user could click.
        auto* button = roster->findChild<QAbstractButton*>(QLatin1String(name));
        ASSERT_TRUE(button && button->isVisible() && button->isEnabled()) << name;
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // The order matters: the next button has to be visible and enabled when its turn comes, and
    // each click leads one level further into the roster, down to the personal groups.
    ASSERT_NO_FATAL_FAILURE(clickRoster("contactsButton"));
    ASSERT_NO_FATAL_FAILURE(clickRoster("groupsCategoryButton"));
    ASSERT_NO_FATAL_FAILURE(clickRoster("personalGroupsPushButton"));
    // Stays 0 unless the dialog reports an id, which the later check on a positive number relies
    // on.
    int created = 0;
    // Prepared before the button is clicked, and run once the dialog is the active modal window,
    // so that its clicks are accepted. The first Next leads to the members, the second completes
    // the group. The id is read here while the dialog still exists.
    const auto made = kivo::test::whenShown<PersonalGroupDialog>(
        [&](PersonalGroupDialog* dialog) {
            dialog->findChild<QLineEdit*>(QStringLiteral("nameLineEdit"))->setText(QStringLiteral("Night shift"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
            dialog->memberListModel()->setChecked(bob.kivoId, true);
            shoot(QStringLiteral("13-new-personal-group"));
            QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("nextButton")), Qt::LeftButton);
            created = dialog->personalGroupId();
        },
        [](PersonalGroupDialog* dialog) { return QApplication::activeModalWidget() == dialog; });
    ASSERT_NO_FATAL_FAILURE(clickRoster("newPersonalGroupButton"));
    // Checked without a wait, as the click returns after the modal dialog has been dealt with.
    ASSERT_TRUE(*made);
    ASSERT_GT(created, 0);
    // The roster shows the new group; its chat button starts the conversation.
    ASSERT_NO_FATAL_FAILURE(clickRoster("groupChatButton"));
    ASSERT_TRUE(processEventsUntil([&] { return start->isVisible(); }, 10000));
    QTest::mouseClick(start, Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return composer->isVisible() && composer->isEnabled(); }, 10000));
    // The tag makes the text unique to this run, so the same string can be looked for in Alice's
    // page, in Bob's recent list and in his page.
    const QString toGroup = QStringLiteral("Handover at 7 for the night shift ") + tag;
    composer->setFocus();
    QTest::keyClicks(composer, toGroup);
    const int sentToBob = sentUuids.size();
    QTest::mouseClick(chat->form()->sendButton, Qt::LeftButton);
    EXPECT_TRUE(processEventsUntil([&] { return sentUuids.size() > sentToBob; }, 20000));
    EXPECT_TRUE(processEventsUntil([&] { return kivo::test::pageTexts(chat->form()->webView2).contains(toGroup); }, 20000));
    shoot(QStringLiteral("14-conversation-from-the-personal-group"));
    // Bob gets it as a conversation of its own at the top of his recent list.
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("recent-top %1").arg(toGroup), QStringLiteral("recent-top"))))
        << bobs->transcript().toStdString();
    // The top entry was first confirmed to be the new conversation. Opened without that check, it
    // might still be the earlier one with Alice.
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("open-top"), QStringLiteral("opened"))))
        << bobs->transcript().toStdString();
    EXPECT_TRUE(ok(perform(*bobs, QStringLiteral("page-has %1").arg(toGroup), QStringLiteral("page"))))
        << bobs->transcript().toStdString();
    shoot(QStringLiteral("14b-bob-reads-the-personal-group-conversation"));

    // A manual proxy with its credentials: the next sign-in goes through it.
    EXPECT_EQ(bobs->logout(30000), 0) << bobs->transcript().toStdString();
    // The proxy is started with a user and a password, so a connection without them is not enough,
    // and its port is read back when the settings are filled in.
    kivo::test::ConnectProxy proxy;
    ASSERT_TRUE(proxy.start(QStringLiteral("proxy-user"), QStringLiteral("proxy s3cret")));
    application->logout(QString());
    // dialog() can be null while signing out, so it is tested before its visibility. Both
    // conditions are needed: the next clicks go to the login window.
    ASSERT_TRUE(processEventsUntil(
        [&] { return application->loginState() == KivoApplication::LoggedOut && dialog() && dialog()->isVisible(); },
        20000));
    // Host and port are entered here but no credentials, which leaves it to the sign-in to ask for
    // them. The handler is in place before the settings button is clicked.
    const auto filled = kivo::test::whenShown<NetworkProxySettingsDialog>([&](NetworkProxySettingsDialog* proxyDialog) {
        proxyDialog->findChild<QRadioButton*>(QStringLiteral("manualProxyRadioButton"))->click();
        QTest::keyClicks(proxyDialog->findChild<QLineEdit*>(QStringLiteral("hostnameLineEdit")),
                         QStringLiteral("127.0.0.1"));
        QTest::keyClicks(proxyDialog->findChild<QLineEdit*>(QStringLiteral("portLineEdit")),
                         QString::number(proxy.port()));
        shoot(QStringLiteral("15-manual-proxy"));
        proxyDialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    QTest::mouseClick(dialog()->findChild<QPushButton*>(QStringLiteral("settingsButton")), Qt::LeftButton);
    ASSERT_TRUE(processEventsUntil([&] { return *filled; }, 10000));
    // Prepared before the sign-in, because the question comes up in the middle of it. The name and
    // password must equal those the proxy was started with.
    const auto answered = kivo::test::whenShown<CredentialsDialog>([&](CredentialsDialog* credentials) {
        QTest::keyClicks(credentials->findChild<QLineEdit*>(QStringLiteral("userNameLineEdit")),
                         QStringLiteral("proxy-user"));
        QTest::keyClicks(credentials->findChild<QLineEdit*>(QStringLiteral("passwordLineEdit")),
                         QStringLiteral("proxy s3cret"));
        shoot(QStringLiteral("16-proxy-credentials"));
        credentials->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    typeAndLogIn(alice);
    ASSERT_NO_FATAL_FAILURE(expectSignedInAndRegistered());
    // A successful sign-in alone would not show which way it went. The answered dialog and at
    // least one tunnel counted by the proxy prove that the settings were used.
    EXPECT_TRUE(*answered);
    EXPECT_GE(proxy.tunnelCount(), 1);
    shoot(QStringLiteral("17-signed-in-through-the-proxy"));
}

} // namespace
