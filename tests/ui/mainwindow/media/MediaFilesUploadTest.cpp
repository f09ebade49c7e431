// Sending files on from the Media Files page, offscreen, on Alice's migrated
// database: the archive flows with a recorded file dialog and the real
// destination chooser (answered in place of its loop), the EMR and fax flows
// with stand-in choosers, the outcome shown for each result, "Upload again"
// with the archive server's key, the context menus by state and feature, the
// rows painted into images and an upload's details.
#include "SignedInWebTest.h"

#include "core/connect/AttachmentManager.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/dao/KxMediaFileDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadDao.h"
#include "duvoz/duvoz/dao/KxMediaFileUploadEventDao.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/media/ChooseKivoStorDialog.h"
#include "ui/mainwindow/media/MediaFilesItemDelegate.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/UploadTargetChoosers.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "util/picture/BoundedImageReader.h"

#include "HostilePictures.h"
#include "PictureBytes.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QImage>
#include <QListView>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableWidget>

#include <memory>

namespace kivo::test {
namespace {

using kx::MediaFile;
using kx::MediaFileUpload;
using UploadParams = MediaFilesWidget::UploadParams;
using Status = MediaFileUpload::OnClientStatus;

// One call of either upload task. The fields are filled by position in page(), and the order here
// differs from the task's own arguments: there the thumbnail comes before the key, here it is
// last. Most of the fields are plain strings, so a swapped pair would still compile.
struct RecordedUpload
{
    UploadParams params;
    std::string path;
    std::string publicKey;
    // Kept instead of called, so a test decides when the upload ends and with what result, even
    // after the page is gone.
    MediaFilesWidget::UploadCallback done;
    std::string thumbnail;
};

// What the stand-in choosers answer; a cancel when `chosen` is false.
struct ChooserScript
{
    bool chosen = true;
    PatientChoice patient;
    FaxContactChoice fax;
    std::vector<std::string> askedWith; // the archive server each patient search was given
};

// Answers from the script without opening a window. It writes the choice even when it reports a
// cancel, so a page that used the choice without looking at the result would upload and be caught.
class ScriptedPatientChooser : public PatientChooser
{
public:
    explicit ScriptedPatientChooser(ChooserScript* script) : m_script(script) {}
    bool choose(const std::string& kivoStorKivoId, PatientChoice* choice) override
    {
        m_script->askedWith.push_back(kivoStorKivoId);
        *choice = m_script->patient;
        return m_script->chosen;
    }

private:
    // Points at the fixture's script, which outlives the choosers made during a test, so what a
    // test writes there is seen by the next choose().
    ChooserScript* m_script;
};

// The same for fax contacts. No archive server is passed in, as the fax flow settles the server
// after the contact is known.
class ScriptedFaxChooser : public FaxContactChooser
{
public:
    explicit ScriptedFaxChooser(ChooserScript* script) : m_script(script) {}
    bool choose(FaxContactChoice* choice) override
    {
        *choice = m_script->fax;
        return m_script->chosen;
    }

private:
    ChooserScript* m_script;
};

// Alice (u100) may belong to "Ward 3" (archive server stor-1) and "Lab" (stor-2).
class MediaUploadTest : public SignedInWebTest
{
protected:
    void SetUp() override
    {
        SignedInWebTest::SetUp();
        kx::Session::instance()->setProfile({"u100", "alice@example.test", "Alice", alicePassword});
        attachments = std::make_unique<core::connect::AttachmentManager>(client.get());
        attachments->setDatabase(db());
        // Id and first name are the same text, so a chooser entry such as "Ward 3 (stor-1)" reads
        // the same whichever of the two it shows. b2 is the sender used by attachment().
        for (const char* id : {"u100", "stor-1", "stor-2", "b2"})
            ASSERT_TRUE(KivoUserDao::insertOrUpdate(
                KivoUser::fromMap({{QStringLiteral("kivo_id"), QString::fromLatin1(id)},
                                   {QStringLiteral("first_name"), QString::fromLatin1(id)}}),
                db()));
    }

    void TearDown() override
    {
        // The page goes first, then the attachment manager, and the base last. The factories are
        // process-wide and capture this fixture, so leaving them installed would let a later test
        // call into a destroyed object.
        widget.reset();
        attachments.reset();
        UploadTargetChoosers::setPatientChooserFactory(nullptr);
        UploadTargetChoosers::setFaxContactChooserFactory(nullptr);
        kx::Session::instance()->reset();
        SignedInWebTest::TearDown();
    }

    // The first `count` of the two groups, with their archive servers.
    void memberOfGroups(int count)
    {
        // Each row is group id, group name, archive server. Ward 3 comes first here but Lab first
        // in the chooser, so the expected lists below differ in order from this table.
        const char* groups[][3] = {{"g-ward", "Ward 3", "stor-1"}, {"g-lab", "Lab", "stor-2"}};
        for (int i = 0; i < count; ++i) {
            sql(QStringLiteral("INSERT OR IGNORE INTO kivo_group (kivo_id, name) VALUES ('%1', '%2')")
                    .arg(QLatin1String(groups[i][0]), QLatin1String(groups[i][1])));
            sql(QStringLiteral(
                    "INSERT OR IGNORE INTO group_kivostor (group_kivo_id, kivo_id) VALUES ('%1', '%2')")
                    .arg(QLatin1String(groups[i][0]), QLatin1String(groups[i][2])));
            // Membership is guarded by a count, the other two inserts by OR IGNORE, so the
            // function can be called again with the same or a larger count. It adds groups and
            // never removes any: after memberOfGroups(2), a call with 1 still leaves two.
            if (value(QStringLiteral("SELECT COUNT(*) FROM user_group WHERE group_kivo_id = '%1'")
                          .arg(QLatin1String(groups[i][0])))
                    .toInt() == 0)
                sql(QStringLiteral(
                        "INSERT INTO user_group (user_kivo_id, group_kivo_id) VALUES ('u100', '%1')")
                        .arg(QLatin1String(groups[i][0])));
        }
    }

    // Works on a copy of the current user info, so everything but the two flags is put back
    // unchanged.
    void setFeatures(bool emr, bool fax)
    {
        WebClient::UserInfo info = client->userInfo();
        info.appFeatures.emrIntegration = emr;
        info.appFeatures.faxIntegration = fax;
        client->setUserInfo(info);
    }

    // The factories make a new chooser for each request, but all of them read the one script. They
    // stay installed until a test or TearDown sets them to null.
    void installChoosers()
    {
        UploadTargetChoosers::setPatientChooserFactory([this](QWidget*, WebClient*) {
            return std::unique_ptr<PatientChooser>(new ScriptedPatientChooser(&script));
        });
        UploadTargetChoosers::setFaxContactChooserFactory(
            [this](QWidget*) { return std::unique_ptr<FaxContactChooser>(new ScriptedFaxChooser(&script)); });
    }

    // Builds the page on the first call and returns the same one afterwards, so a test can put its
    // groups and files in the database before the page is made. Prompts and upload tasks are
    // replaced, so nothing waits for a user and no upload leaves the test; what would have been
    // shown or sent ends up in the fixture's lists.
    MediaFilesWidget& page()
    {
        if (widget)
            return *widget;
        widget = std::make_unique<MediaFilesWidget>();
        widget->setWebClient(client.get());
        MediaFilesWidget::Prompts prompts;
        prompts.warning = [this](QWidget*, const QString& text) { warnings << text; };
        prompts.information = [this](QWidget*, const QString& text) { informations << text; };
        // Records the caption and start folder as one string, "caption in folder", and answers
        // with fileAnswer; an empty answer stands for a cancelled dialog.
        prompts.openFile = [this](QWidget*, const QString& caption, const QString& folder) {
            fileDialogs << caption + QStringLiteral(" in ") + folder;
            return fileAnswer;
        };
        // The real chooser, answered as the user would, without its loop.
        prompts.runDialog = [this](QDialog* dialog) {
            auto* chooser = qobject_cast<ChooseKivoStorDialog*>(dialog);
            EXPECT_TRUE(chooser);
            // The entries are read before answering, joined with "|", so a test can compare the
            // whole list and its order in one string.
            QStringList items;
            for (int i = 0; i < chooser->form()->comboBox->count(); ++i)
                items << chooser->form()->comboBox->itemText(i);
            chooserShown << items.join(QLatin1Char('|'));
            // The box is set before the answer and also when the answer is a cancel, so that a
            // default stored by a cancelled dialog would be noticed.
            chooser->form()->checkBox->setChecked(chooserSaves);
            // A pick that is not in the list, the empty one included, gives index -1 and leaves
            // nothing selected.
            chooser->form()->comboBox->setCurrentIndex(items.indexOf(chooserPicks));
            if (chooserPicks.isEmpty())
                chooser->reject();
            else
                chooser->accept();
            return chooser->result();
        };
        widget->setPrompts(prompts);
        widget->setUploadTasks(
            {[this](const UploadParams& params, const std::string& path, const std::string& thumbnail,
                    const std::string& key, MediaFilesWidget::UploadCallback done) {
                 // Reorders the arguments into the field order of RecordedUpload; key and
                 // thumbnail change places.
                 uploads.push_back({params, path, key, std::move(done), thumbnail});
             },
             [this](const MediaFileUpload& upload, const std::string& key,
                    MediaFilesWidget::UploadCallback done) {
                 // Repeating a stored upload hands over the upload and a key only, so the record
                 // gets the upload's UUID, while path and thumbnail stay empty.
                 UploadParams params;
                 params.uploadUuid = upload.uploadUuid;
                 uploads.push_back({params, std::string(), key, std::move(done), std::string()});
             }});
        // Rows need a real size on screen, since menuOfRow() finds them by their position in the
        // list.
        widget->resize(360, 480);
        widget->show();
        return *widget;
    }

    // Opening with WriteOnly empties an existing file, so writing the same name twice keeps the
    // last content.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // An attachment of a message Bob sent Alice, its plain copy here.
    void attachment(const char* name, const char* mime)
    {
        // The counter gives each attachment its own UUID and a later time than the one before: the
        // first gets m-1 and 1700000001, the second m-2 and 1700000002. The lists show the newest
        // first, so the file made last is row 0.
        const QString uuid = QStringLiteral("m-%1").arg(++made);
        const QString copy = write(QString::fromLatin1(name), "content");
        sql(QStringLiteral("INSERT INTO message (conversation_id, from_user_id, to_user_id, message, uuid, "
                           "last_sent_at, has_attachment) VALUES (1, 'b2', 'u100', 'text', '%1', %2, 1)")
                .arg(uuid)
                .arg(1700000000 + made));
        // The attachment belongs to the message through the shared UUID, so both rows must be
        // inserted with the same one.
        sql(QStringLiteral("INSERT INTO message_attachment (uuid, mime, file_name, status, decrypted_path) "
                           "VALUES ('%1', '%2', '%3', 8, '%4')")
                .arg(uuid, QLatin1String(mime), QLatin1String(name), copy));
    }

    // Stores a file and an upload of it, and returns the upload's id. The upload's UUID is
    // "upload-" plus the name, so names must differ within a test.
    int upload(const char* name, const char* kivoStor, Status status)
    {
        MediaFile file;
        file.fileName = name;
        file.mime = "text/plain";
        // Uses the same counter as attachment(), so an upload made later also sorts as newer.
        file.timestamp = 1700000000 + ++made;
        // The file is stored before the upload that takes it over, and a failed insert shows here
        // rather than as a missing row later.
        EXPECT_GT(kx::MediaFileDao::insert(&file, *KxDatabase::database()), 0);
        MediaFileUpload row;
        row.uploadUuid = std::string("upload-") + name;
        row.shareType = MediaFileUpload::ShareType::KivoStor;
        row.kivoStorKivoId = kivoStor;
        row.mediaFile = file;
        row.status = status;
        EXPECT_GT(kx::MediaFileUploadDao::insert(&row, *KxDatabase::database()), 0);
        return row.id;
    }

    // Asks for the menu at the centre of the row, as a right click there would, and the caller
    // owns the result. The menu is made anew each time, so it reflects the features, groups and
    // choosers of that moment.
    std::unique_ptr<QMenu> menuOfRow(int row)
    {
        QListView* list = page().listView();
        return std::unique_ptr<QMenu>(
            page().createContextMenu(list->visualRect(list->model()->index(row, 0)).center()));
    }

    // Marks disabled entries with " (off)", so comparing the list checks texts, order and enabled
    // state together.
    static QStringList entries(QMenu* menu)
    {
        QStringList texts;
        for (QAction* action : menu->actions())
            texts << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
        return texts;
    }

    // Matches the exact text; if no entry has it, nothing is triggered, and the caller's checks on
    // the outcome have to reveal that. In calls such as trigger(menuOfRow(0).get(), ...) the
    // temporary menu lives until the whole call ends, so it is still there while the queued entry
    // runs.
    void trigger(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                action->trigger();
        QCoreApplication::processEvents(); // the entries run queued
    }

    // The saved default is a group's id, not an archive server's, and empty when none is saved.
    std::string savedDefault() { return kx::KivoStorClient::defaultGroupKivoId(*KxDatabase::database()); }

    std::unique_ptr<core::connect::AttachmentManager> attachments;
    std::unique_ptr<MediaFilesWidget> widget;
    // The installed factories hold its address, so tests assign a new value to it and the choosers
    // see that at once.
    ChooserScript script;
    std::vector<RecordedUpload> uploads;
    QStringList warnings;
    QStringList informations;
    QStringList fileDialogs;
    QStringList chooserShown;
    QString fileAnswer;
    QString chooserPicks; // empty: cancel
    bool chooserSaves = false;
    // Counts attachments and uploads together; UUIDs and times are derived from it.
    int made = 0;
};

// The main menu's archive flow: the file first, then the destination, by
// how many the user has and what was saved; every cancel uploads nothing.
TEST_F(MediaUploadTest, ArchiveBrowseFlowByDestinationsDefaultsAndCancels)
{
    const QString scan = write(QStringLiteral("scan.pdf"), "scan");
    const QString folder = QFileInfo(scan).absolutePath();
    // The cases build on each other in one database and must keep their order. The groups grow
    // from 0 to 1 to 2, and the default saved by "two, saved as default" is what lets "the default
    // kept" go to stor-2 without a chooser.
    const struct
    {
        const char* name;
        int groups;
        bool file;
        QString picks;
        bool saves;
        QString chooser;        // what it listed; empty: not shown
        std::string uploadedTo; // empty: nothing uploaded
        QString warning;
        QString log;
    } cases[] = {
        {"no archive server",
         0,
         true,
         {},
         false,
         {},
         "",
         QStringLiteral("None of your groups has a kivoSTOR"),
         QStringLiteral("No kivoStor to upload to")},
        {"one", 1, true, {}, false, {}, "stor-1", {}, QStringLiteral("Using default kivoStor: stor-1")},
        {"file dialog cancelled",
         2,
         false,
         {},
         false,
         {},
         "",
         {},
         QStringLiteral("Browse file cancelled by user")},
        {"chooser cancelled with the box checked",
         2,
         true,
         {},
         true,
         QStringLiteral("Lab (stor-2)|Ward 3 (stor-1)"),
         "",
         {},
         QStringLiteral("User cancelled kivoStor selection dialog")},
        {"two, saved as default",
         2,
         true,
         QStringLiteral("Lab (stor-2)"),
         true,
         QStringLiteral("Lab (stor-2)|Ward 3 (stor-1)"),
         "stor-2",
         {},
         QStringLiteral("User selected kivoStor: stor-2")},
        {"the default kept",
         2,
         true,
         {},
         false,
         {},
         "stor-2",
         {},
         QStringLiteral("Using default kivoStor: stor-2")},
    };
    // That the cancelled chooser stored nothing, although its box was checked, shows in the case
    // after it: the chooser appears again with both entries. With a default saved it would have
    // been skipped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        memberOfGroups(c.groups);
        MediaFilesWidget& browser = page();
        // Leaves the uploads list a former case may have switched to, so the mode checked below is
        // the result of this case alone.
        browser.resetToDefaultState();
        uploads.clear();
        warnings.clear();
        chooserShown.clear();
        fileDialogs.clear();
        LogCapture::instance().clear();
        fileAnswer = c.file ? scan : QString();
        chooserPicks = c.picks;
        chooserSaves = c.saves;

        browser.showUploadToKivoStorDialog();

        // An expected empty text means the chooser was not shown at all, not that it was shown
        // without entries.
        EXPECT_EQ(chooserShown, c.chooser.isEmpty() ? QStringList() : QStringList{c.chooser});
        EXPECT_EQ(warnings.isEmpty(), c.warning.isEmpty());
        if (!c.warning.isEmpty() && !warnings.isEmpty()) {
            EXPECT_TRUE(warnings.first().contains(c.warning)) << warnings.first().toStdString();
        }
        EXPECT_EQ(fileDialogs.isEmpty(), c.groups == 0) << "no file is asked for without a destination";
        EXPECT_TRUE(LogCapture::instance().contains(c.log)) << c.log.toStdString();
        // A case that ends without an upload must also leave the page on the attachments; the
        // switch to the uploads list belongs to a started upload.
        if (c.uploadedTo.empty()) {
            EXPECT_TRUE(uploads.empty());
            EXPECT_FALSE(browser.isUploadsMode());
            continue;
        }
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].params.kivoStorKivoId, c.uploadedTo);
        EXPECT_EQ(uploads[0].path, scan.toStdString()) << "the path as the file system has it";
        EXPECT_FALSE(uploads[0].params.uploadUuid.empty());
        // A plain archive upload carries no key of its own; in the attachment flows below, the EMR
        // source is what brings one.
        EXPECT_TRUE(uploads[0].publicKey.empty());
        EXPECT_TRUE(browser.isUploadsMode());
        EXPECT_TRUE(browser.findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"))->isChecked());
        EXPECT_FALSE(browser.showArchived());
    }
    // The upload went to the server stor-2, but what is remembered is its group.
    EXPECT_EQ(savedDefault(), "g-lab");
    // The next file dialog starts in the folder of the last file chosen.
    EXPECT_TRUE(fileDialogs.value(0).endsWith(QStringLiteral(" in ") + folder))
        << fileDialogs.value(0).toStdString();
    // The list is cleared at the start of each case, so this is the last case's dialog. value(0)
    // gives an empty string if there was none, so the check fails instead of reading past the end.
    EXPECT_TRUE(fileDialogs.value(0).startsWith(QStringLiteral("Select a file to upload to kivoStor")));
}

// The thumbnail an upload carries is made of the file as of a received
// picture (it may well be one), off the GUI thread: a BMP, which no peer
// sends, gets none, nor does a small file claiming a huge progressive JPEG.
TEST_F(MediaUploadTest, AnUploadsThumbnailIsMadeAsOfAReceivedPicture)
{
    // With a single archive server the flow asks for no destination, so each case needs just a
    // file.
    memberOfGroups(1);
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    // The expected size keeps the 2:1 shape: 300 by 150 scaled to a longest side of 128 gives 128
    // by 64.
    const struct
    {
        const char* name;
        QByteArray bytes;
        QSize thumbnail; // invalid: none
    } cases[] = {
        {"photo.png", encodedPicture(picture, "PNG"), QSize(128, 64)},
        {"scan.bmp", encodedPicture(picture, "BMP"), QSize()},
        {"claim.jpg", progressiveJpegClaiming(10000, 10000), QSize()},
    };
    // The counter is compared with its own start value at the end, so reads made by earlier tests
    // do not matter. An equal count means none of the three files was read on the GUI thread.
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MediaFilesWidget& browser = page();
        browser.resetToDefaultState();
        uploads.clear();
        fileAnswer = write(QString::fromLatin1(c.name), c.bytes);
        browser.showUploadToKivoStorDialog();
        // The upload is expected even where there is no thumbnail: a picture that is turned down
        // costs the preview, not the upload.
        ASSERT_EQ(uploads.size(), 1u);
        if (!c.thumbnail.isValid()) {
            EXPECT_TRUE(uploads[0].thumbnail.empty());
            continue;
        }
        // The thumbnail travels as Base64 text of a JPEG, so it is decoded in two steps before its
        // size can be checked.
        const QImage sent =
            QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(uploads[0].thumbnail)), "JPG");
        EXPECT_EQ(sent.size(), c.thumbnail);
    }
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
}

// The selected attachment through each flow, with stand-in choosers: what
// reaches the upload task, and that a cancel anywhere uploads nothing.
TEST_F(MediaUploadTest, AttachmentFlowsHandTheirDestinationAndKeyToTheUpload)
{
    memberOfGroups(2);
    // Lab is the default, so the archive and EMR cases start from stor-2 without a chooser.
    ASSERT_TRUE(kx::KivoStorClient::setDefaultGroupKivoId("g-lab", *KxDatabase::database()));
    setFeatures(true, true);
    installChoosers();
    attachment("labs.txt", "text/plain");
    MediaFilesWidget& browser = page();
    ASSERT_EQ(browser.model()->rowCount(), 1);

    // The patient comes with an EMR source that has its own server, device and key. These differ
    // from both archive servers, so the checks can tell that the source has replaced the chosen
    // destination.
    PatientChoice patient;
    patient.patient = {"pat-1", "12345", "Doe, Jane"};
    patient.emrSource = {"stor-emr", "device-emr", "EMR KEY PEM"};
    // The last field is the contact's group. g-ward leads to stor-1, while the empty one of the
    // second contact leaves the archive server to be chosen.
    FaxContactChoice wardFax{"+15550001", "+15550002", "Ward <3>", "Night desk", "g-ward"};
    FaxContactChoice loneFax{"+15550009", "", "", "Home", ""};
    const struct
    {
        const char* name;
        const char* entry;
        bool chosen;
        FaxContactChoice fax;
        bool clearDefault;
        QString picks;
        std::string uploadedTo; // empty: nothing
        std::string deviceUuid, key, hl7Id, faxNumber;
        QString log;
    } cases[] = {
        {"archive, the default",
         "Upload to KivoSTOR",
         true,
         {},
         false,
         {},
         "stor-2",
         "",
         "",
         "",
         "",
         QStringLiteral("Using default kivoStor: stor-2")},
        {"EMR: the EMR source replaces the archive choice",
         "Upload to EMR",
         true,
         {},
         false,
         {},
         "stor-emr",
         "device-emr",
         "EMR KEY PEM",
         "12345",
         "",
         QStringLiteral("The EMR source replaces the chosen kivoStor stor-2 with stor-emr")},
        {"patient search cancelled",
         "Upload to EMR",
         false,
         {},
         false,
         {},
         "",
         "",
         "",
         "",
         "",
         QStringLiteral("User cancelled patient selection dialog")},
        {"fax: the contact's group's server, without asking",
         "Send as Fax",
         true,
         wardFax,
         true,
         {},
         "stor-1",
         "",
         "",
         "",
         "+15550001",
         {}},
        {"fax chooser cancelled", "Send as Fax", false, wardFax, false, {}, "", "", "", "", "", {}},
        {"fax of no group, archive choice cancelled",
         "Send as Fax",
         true,
         loneFax,
         true,
         {},
         "",
         "",
         "",
         "",
         "",
         QStringLiteral("User cancelled kivoStor selection dialog")},
        {"fax of no group, archive chosen", "Send as Fax", true, loneFax, true,
         QStringLiteral("Ward 3 (stor-1)"), "stor-1", "", "", "", "+15550009",
         QStringLiteral("User selected kivoStor: stor-1")},
    };
    // For the ward fax the default is cleared and chooserPicks is empty, so a chooser, had it been
    // shown, would have cancelled. An upload to stor-1 therefore proves that the server came from
    // the contact's group. The cleared default also lasts for the cases after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.clearDefault) {
            ASSERT_TRUE(kx::KivoStorClient::setDefaultGroupKivoId(std::string(), *KxDatabase::database()));
        }
        uploads.clear();
        // A fresh script also empties askedWith, so it holds just the searches of this case.
        script = ChooserScript();
        script.chosen = c.chosen;
        script.patient = patient;
        script.fax = c.fax;
        chooserPicks = c.picks;
        LogCapture::instance().clear();
        std::unique_ptr<QMenu> menu = menuOfRow(0);
        ASSERT_TRUE(entries(menu.get()).contains(QString::fromLatin1(c.entry)));
        trigger(menu.get(), QString::fromLatin1(c.entry));
        if (!c.log.isEmpty()) {
            EXPECT_TRUE(LogCapture::instance().contains(c.log)) << c.log.toStdString();
        }
        // The warnings are not cleared between cases, so one from any earlier case would show here
        // too.
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(QLatin1Char('|')).toStdString();
        EXPECT_FALSE(browser.isUploadsMode()) << "the page stays on the attachments";
        if (c.uploadedTo.empty()) {
            EXPECT_TRUE(uploads.empty());
            continue;
        }
        // Fields a case does not use are compared as well, so a device, key or fax number leaking
        // into another flow is a failure.
        ASSERT_EQ(uploads.size(), 1u);
        const UploadParams& params = uploads[0].params;
        EXPECT_EQ(params.kivoStorKivoId, c.uploadedTo);
        EXPECT_EQ(params.deviceUuid, c.deviceUuid);
        EXPECT_EQ(uploads[0].publicKey, c.key);
        EXPECT_EQ(params.patientHl7Id, c.hl7Id);
        EXPECT_EQ(params.faxNumber, c.faxNumber);
        EXPECT_TRUE(QString::fromStdString(uploads[0].path).endsWith(QStringLiteral("labs.txt")));
        // Only the EMR case has an HL7 id. The search was given stor-2, the default, although the
        // upload then goes to stor-emr.
        if (!c.hl7Id.empty()) {
            EXPECT_EQ(params.emrTargetType, "patient");
            EXPECT_EQ(script.askedWith, std::vector<std::string>{"stor-2"})
                << "the search goes with the archive server chosen first";
        }
        if (!c.faxNumber.empty()) {
            EXPECT_EQ(params.contactName, c.fax.contactName);
        }
    }
    EXPECT_FALSE(LogCapture::instance().contains(QStringLiteral("Doe, Jane")))
        << "no patient name in the log";
}

TEST_F(MediaUploadTest, TheOutcomeOfAnUploadIsToldOverTheWindow)
{
    memberOfGroups(1);
    attachment("labs.txt", "text/plain");
    MediaFilesWidget& browser = page();
    std::unique_ptr<QMenu> menu = menuOfRow(0);
    trigger(menu.get(), QStringLiteral("Upload to KivoSTOR"));
    ASSERT_EQ(uploads.size(), 1u);
    // The second number decides along with the first: 201 with 0 is a success, 200 with 7 a
    // failure, and a negative first number is a failure too.
    const struct
    {
        kx::web::KivoWebError error;
        QString information, warning;
    } cases[] = {
        {kx::web::KivoWebError(0), QStringLiteral("Upload to Kivo Cloud successful"), {}},
        {kx::web::KivoWebError(201, 0, "created"), QStringLiteral("Upload to Kivo Cloud successful"), {}},
        {kx::web::KivoWebError(200, 7, "quota exceeded"),
         {},
         QStringLiteral("Upload failed with error: ") +
             QString::fromStdString(kx::web::KivoWebError(200, 7, "quota exceeded").toString())},
        {kx::web::KivoWebError(-3),
         {},
         QStringLiteral("Upload failed with error: ") +
             QString::fromStdString(kx::web::KivoWebError(-3).toString())},
    };
    for (const auto& c : cases) {
        informations.clear();
        warnings.clear();
        // The one recorded callback is called again for each case. The message must not appear
        // during the call but only once events are processed, which is why the lists are checked
        // before and after.
        uploads[0].done(c.error);
        EXPECT_TRUE(informations.isEmpty() && warnings.isEmpty())
            << "told from the event loop, not inside the task";
        QCoreApplication::processEvents();
        EXPECT_EQ(informations, c.information.isEmpty() ? QStringList() : QStringList{c.information});
        EXPECT_EQ(warnings, c.warning.isEmpty() ? QStringList() : QStringList{c.warning});
    }
    // The page gone, nothing is told.
    const MediaFilesWidget::UploadCallback done = uploads[0].done;
    // An upload can end after its page was closed. The callback is kept and called once the page
    // is destroyed, and has to do nothing then.
    widget.reset();
    informations.clear();
    done(kx::web::KivoWebError(0));
    QCoreApplication::processEvents();
    EXPECT_TRUE(informations.isEmpty());
    (void)browser;
}

TEST_F(MediaUploadTest, UploadAgainTakesTheArchiveServersKeyFromItsContactRow)
{
    // An UPDATE inserts nothing, so it relies on the contact row for stor-1 that the set-up
    // leaves; without that row the expected key would not be found.
    sql(QStringLiteral("UPDATE sip_contact SET public_key = 'STOR-1 KEY' WHERE contact_kivo_id = 'stor-1'"));
    // The second case is about a server without a contact row, so its absence is checked first.
    // The upload is still repeated, with an empty key.
    ASSERT_EQ(
        value(QStringLiteral("SELECT COUNT(*) FROM sip_contact WHERE contact_kivo_id = 'stor-9'")).toInt(),
        0);
    upload("known.txt", "stor-1", Status::NetworkError);
    upload("unknown.txt", "stor-9", Status::KivoStorFailed);
    MediaFilesWidget& browser = page();
    browser.findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"))->click();
    ASSERT_EQ(browser.model()->rowCount(), 2);
    // Newest first: known.txt was made first and is row 1, unknown.txt is row 0.
    const struct
    {
        int row;
        std::string uuid, key;
    } cases[] = {{1, "upload-known.txt", "STOR-1 KEY"}, {0, "upload-unknown.txt", ""}};
    for (const auto& c : cases) {
        uploads.clear();
        std::unique_ptr<QMenu> menu = menuOfRow(c.row);
        trigger(menu.get(), QStringLiteral("Upload again"));
        ASSERT_EQ(uploads.size(), 1u);
        EXPECT_EQ(uploads[0].params.uploadUuid, c.uuid);
        EXPECT_EQ(uploads[0].publicKey, c.key);
    }
}

// Which entries each menu offers, by list, archived view, feature, chooser and file kind.
TEST_F(MediaUploadTest, ContextMenusByStateAndFeature)
{
    memberOfGroups(1);
    attachment("notes.txt", "text/plain");
    attachment("bundle.zip", "application/zip");
    MediaFilesWidget& browser = page();
    ASSERT_EQ(browser.model()->rowCount(), 2);
    // The comparison is in order, and the extra entries of each case are expected after these.
    const QStringList common{QStringLiteral("Open"), QStringLiteral("View related message"),
                             QStringLiteral("Archive"), QStringLiteral("Delete"),
                             QStringLiteral("Upload to KivoSTOR")};
    // An entry needs its feature and its chooser: with both features on but no choosers there is
    // nothing extra. The fax entry also depends on the file, offered for the text file but not for
    // the zip, while the EMR entry is there for both.
    const struct
    {
        bool emr, fax, choosers;
        int row; // 1: the text file, 0: the zip (newest first)
        QStringList extra;
    } cases[] = {
        {false, false, true, 1, {}},
        {true, true, false, 1, {}},
        {true, false, true, 1, {QStringLiteral("Upload to EMR")}},
        {true, true, true, 1, {QStringLiteral("Upload to EMR"), QStringLiteral("Send as Fax")}},
        {true, true, true, 0, {QStringLiteral("Upload to EMR")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.emr << c.fax << c.choosers << c.row);
        setFeatures(c.emr, c.fax);
        if (c.choosers)
            installChoosers();
        else {
            UploadTargetChoosers::setPatientChooserFactory(nullptr);
            UploadTargetChoosers::setFaxContactChooserFactory(nullptr);
        }
        // The page stays the same throughout, so a change of features or choosers has to take
        // effect with the next menu.
        std::unique_ptr<QMenu> menu = menuOfRow(c.row);
        EXPECT_EQ(entries(menu.get()), common + c.extra);
    }

    // No archive server: no archive entry.
    sql(QStringLiteral("DELETE FROM user_group"));
    // With the features off as well, the archive entry is the one difference left: mid(0, 4) keeps
    // the first four common entries and drops "Upload to KivoSTOR".
    setFeatures(false, false);
    EXPECT_EQ(entries(menuOfRow(1).get()), common.mid(0, 4));

    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    upload("scan.txt", "stor-1", Status::UploadedToKivoStor);
    // The upload was added while the attachments were listed, so it is looked for after switching
    // lists and clearing the box; a file not archived belongs in that view.
    browser.findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"))->click();
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(false);
    ASSERT_EQ(browser.model()->rowCount(), 1);
    const QStringList uploadEntries{QStringLiteral("Open"), QStringLiteral("View details"),
                                    QStringLiteral("Upload again"), QStringLiteral("Archive"),
                                    QStringLiteral("Delete")};
    EXPECT_EQ(entries(menuOfRow(0).get()), uploadEntries);
    // Archiving takes the file out of this view, so the box is checked next to find it again, now
    // as the one row there.
    trigger(menuOfRow(0).get(), QStringLiteral("Archive"));
    browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
    ASSERT_EQ(browser.model()->rowCount(), 1);
    QStringList archived = uploadEntries;
    // Index 3 is "Archive"; the rest of the menu, with its order, stays as it was.
    archived[3] = QStringLiteral("Restore");
    EXPECT_EQ(entries(menuOfRow(0).get()), archived);
}

// Archive and Restore that the database refuses say so and leave the file where it was.
TEST_F(MediaUploadTest, AnArchiveOrRestoreThatCannotBeStoredIsToldAndChangesNothing)
{
    memberOfGroups(1);
    MediaFilesWidget& browser = page();
    upload("scan.txt", "stor-1", Status::UploadedToKivoStor);
    browser.findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"))->click();
    // The second case needs the file unarchived at its start, which holds because the first case's
    // archive was refused.
    const struct
    {
        bool archivedView;
        const char* entry;
        const char* warning;
    } cases[] = {
        {false, "Archive", "The file could not be archived."},
        {true, "Restore", "The file could not be restored."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // The refusal of the case before has to be lifted first, or the archiving that prepares
        // the second case would be refused too.
        KxDatabase::database()->exec("DROP TRIGGER IF EXISTS refuse_status");
        // Put the file where the case starts, then refuse every later change of it.
        browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(false);
        if (c.archivedView) {
            trigger(menuOfRow(0).get(), QStringLiteral("Archive"));
            browser.findChild<QCheckBox*>(QStringLiteral("showArchivedCheckBox"))->setChecked(true);
        }
        ASSERT_EQ(browser.model()->rowCount(), 1);
        // RAISE(ABORT) makes any update of kx_media_file fail and undoes the statement, so the row
        // keeps its old state. It is installed after the preparation so that only the tested
        // change is refused.
        KxDatabase::database()->exec("CREATE TRIGGER refuse_status BEFORE UPDATE ON kx_media_file "
                                     "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        // Cleared after the preparation, so the one warning expected comes from the refused
        // change.
        warnings.clear();
        trigger(menuOfRow(0).get(), QLatin1String(c.entry));
        EXPECT_EQ(warnings, QStringList{QLatin1String(c.warning)});
        EXPECT_EQ(browser.model()->rowCount(), 1) << "the file stays in the list it was in";
    }
    KxDatabase::database()->exec("DROP TRIGGER IF EXISTS refuse_status");
}

TEST_F(MediaUploadTest, ViewDetailsListsTheUploadIdThenItsEvents)
{
    // One upload without events and one with two, to show that the UUID line is there in either
    // case. bare.txt is the older and so is row 1.
    const int bare = upload("bare.txt", "stor-1", Status::Pending);
    const int told = upload("told.txt", "stor-1", Status::UploadedToKivoStor);
    const QDateTime at(QDate(2026, 3, 4), QTime(9, 30, 0));
    // Both events get the same time, so the order expected below, created before stored, cannot
    // come from the times.
    for (const auto& [type, message] :
         {std::pair{kx::MediaFileUploadEvent::Type::Created, "made"},
          std::pair{kx::MediaFileUploadEvent::Type::UploadedToKivoStor, "kivoSTOR: stored (code: 0)"}}) {
        kx::MediaFileUploadEvent event;
        event.uploadId = told;
        event.type = type;
        event.timestamp = at.toSecsSinceEpoch();
        event.message = message;
        ASSERT_GT(kx::MediaFileUploadEventDao::insert(&event, *KxDatabase::database()), 0);
    }
    (void)bare;
    MediaFilesWidget& browser = page();
    browser.findChild<QPushButton*>(QStringLiteral("uploadsToKivoSTORButton"))->click();
    ASSERT_EQ(browser.model()->rowCount(), 2);
    // Reads the popup anew on each call, since it is refilled. A cell without an item counts as
    // empty text, which gives the double bar in "Upload ID||upload-bare.txt".
    const auto rows = [&] {
        QStringList texts;
        QTableWidget* table = browser.uploadDetailsPopup()->table();
        for (int r = 0; r < table->rowCount(); ++r) {
            QStringList cells;
            for (int column = 0; column < table->columnCount(); ++column)
                cells << (table->item(r, column) ? table->item(r, column)->text() : QString());
            texts << cells.join(QLatin1Char('|'));
        }
        return texts;
    };

    trigger(menuOfRow(1).get(), QStringLiteral("View details")); // bare.txt, the older
    MessageStatusLogPopup* popup = browser.uploadDetailsPopup();
    ASSERT_TRUE(popup);
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(popup->windowTitle(), QStringLiteral("View Details"));
    EXPECT_EQ(popup->size(), QSize(700, 300));
    EXPECT_EQ(popup->columnCount(), 3);
    EXPECT_EQ(popup->table()->horizontalHeaderItem(2)->text(), QStringLiteral("Details"));
    EXPECT_EQ(rows(), QStringList{QStringLiteral("Upload ID||upload-bare.txt")});

    // The popup is still open with the other upload's row; that row must be replaced, not added
    // to.
    trigger(menuOfRow(0).get(), QStringLiteral("View details"));
    EXPECT_EQ(browser.uploadDetailsPopup(), popup) << "one popup, refilled";
    const QString time = at.toString(Qt::TextDate);
    // The time and the event names are formed with the same functions the program offers, so the
    // check is on the order and columns rather than on their wording.
    EXPECT_EQ(
        rows(),
        (QStringList{QStringLiteral("Upload ID||upload-told.txt"),
                     time + QStringLiteral("|") +
                         QString::fromStdString(kx::MediaFileUploadEvent::typeToString(
                             kx::MediaFileUploadEvent::Type::Created, MediaFileUpload::ShareType::KivoStor)) +
                         QStringLiteral("|made"),
                     time + QStringLiteral("|") +
                         QString::fromStdString(kx::MediaFileUploadEvent::typeToString(
                             kx::MediaFileUploadEvent::Type::UploadedToKivoStor,
                             MediaFileUpload::ShareType::KivoStor)) +
                         QStringLiteral("|kivoSTOR: stored (code: 0)")}));
    popup->hide();
}

// The rows painted into images: a selected row is blue with white text in
// both lists; the status line's colour follows the upload.
TEST_F(MediaUploadTest, RowsPaintTheirSelectionAndStatusColours)
{
    // One attachment and three uploads, one for each status colour. The models are used directly,
    // without a page or view, and are declared before the delegates that point to them.
    attachment("notes.txt", "text/plain");
    upload("failed.txt", "stor-1", Status::NetworkError);
    upload("stored.txt", "stor-1", Status::UploadedToKivoStor);
    upload("waiting.txt", "stor-1", Status::Pending);
    MediaFileAttachmentListModel attachmentsModel(nullptr);
    MediaFileUploadListModel uploadsModel;
    uploadsModel.setShareType(MediaFileUpload::ShareType::KivoStor);
    ASSERT_EQ(attachmentsModel.rowCount(), 1);
    ASSERT_EQ(uploadsModel.rowCount(), 3);
    MediaFilesAttechmentItemDelegate attachmentRows(&attachmentsModel);
    MediaFilesUploadItemDelegate uploadRows(&uploadsModel);

    // Paints one row on a white image, so a pixel the delegate leaves alone stays white. The font
    // is set in pixels, which keeps the text size independent of the screen's resolution.
    const auto paint = [](QStyledItemDelegate& delegate, const QModelIndex& index, bool selected) {
        QImage image(300, 60, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 300, 60);
        option.font.setPixelSize(16);
        option.font.setBold(true);
        if (selected)
            option.state |= QStyle::State_Selected;
        QPainter painter(&image);
        delegate.paint(&painter, option, index);
        return image;
    };
    // Whether some pixel of the area has exactly the colour.
    const auto has = [](const QImage& image, const QRect& area, const QColor& colour) {
        // Both edges are included, since bottom() and right() are the last pixels inside:
        // QRect(65, 30, 140, 25) covers x from 65 to 204 and y from 30 to 54. The smoothed edges
        // of letters are blends and do not match; a fully covered pixel is needed.
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    // Serves twice: as the fill of a selected row and as the status colour of a stored upload.
    const QColor blue(0x00, 0x74, 0xA7);
    const QRect texts(65, 0, 140, 60);
    for (const auto& [delegate, index] :
         {std::pair<QStyledItemDelegate*, QModelIndex>{&attachmentRows, attachmentsModel.index(0)},
          std::pair<QStyledItemDelegate*, QModelIndex>{&uploadRows, uploadsModel.index(0)}}) {
        const QImage selected = paint(*delegate, index, true);
        // The last pixel of the row, at the bottom right, and one near the top left: the selection
        // must fill the row up to its corner.
        EXPECT_EQ(selected.pixelColor(299, 59), blue);
        EXPECT_EQ(selected.pixelColor(60, 2), blue);
        EXPECT_TRUE(has(selected, texts, Qt::white));
        EXPECT_FALSE(has(selected, texts, Qt::black)) << "every text white";
        const QImage plain = paint(*delegate, index, false);
        EXPECT_EQ(plain.pixelColor(299, 59), QColor(Qt::white));
    }
    // Newest first: waiting, stored, failed.
    const QRect status(65, 30, 140, 25);
    // Row 2 is the failed upload in red, row 1 the stored one in blue and row 0 the waiting one in
    // grey.
    const struct
    {
        int row;
        QColor colour;
    } statuses[] = {{2, QColor(Qt::red)}, {1, blue}, {0, QColor(0x72, 0x72, 0x72)}};
    for (const auto& s : statuses) {
        // Painted unselected, because a selected row is filled with the same blue that marks a
        // stored upload.
        const QImage image = paint(uploadRows, uploadsModel.index(s.row), false);
        EXPECT_TRUE(has(image, status, s.colour)) << s.row;
        // Finding the right colour is not enough: the other two must be absent, so a row drawn
        // partly in another status's colour fails.
        for (const QColor& other : {QColor(Qt::red), blue, QColor(0x72, 0x72, 0x72)})
            if (other != s.colour) {
                EXPECT_FALSE(has(image, status, other)) << s.row << " " << other.name().toStdString();
            }
        // A status longer than its room ends before the date column, never
        // under it ("Uploading Failed (Network Error)" at 16 pixels); the
        // date's black text has grey edges, so the coloured statuses only.
        if (s.colour != QColor(0x72, 0x72, 0x72))
            EXPECT_FALSE(has(image, QRect(300 - 96, 25, 96, 35), s.colour)) << s.row;
    }
}

// The chooser on its own: what accepting and rejecting store.
TEST_F(MediaUploadTest, TheChooserStoresTheDefaultOnlyWhenAcceptedWithTheBox)
{
    {
        // Made before any group exists, so its list is empty. The inner block ends its life before
        // the groups are added.
        ChooseKivoStorDialog empty;
        EXPECT_EQ(empty.form()->comboBox->count(), 0);
        EXPECT_FALSE(empty.form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled())
            << "nothing to choose: only Cancel";
        empty.form()->checkBox->setChecked(true);
        // accept() is called directly, past the disabled button and with the box checked: with no
        // entry there is still nothing to select or store.
        empty.accept();
        EXPECT_TRUE(empty.selectedKivoStorKivoId().isEmpty());
        EXPECT_EQ(savedDefault(), "");
    }
    memberOfGroups(2);
    ChooseKivoStorDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("kivoSTOR"));
    EXPECT_EQ(dialog.size(), QSize(400, 152));
    ASSERT_EQ(dialog.form()->comboBox->count(), 2);
    // The entry's data holds both ids as "group:server". Entry 1 is therefore the ward's, and
    // after accepting it splits into g-ward and stor-1.
    EXPECT_EQ(dialog.form()->comboBox->itemData(0).toString(), QStringLiteral("g-lab:stor-2"));
    EXPECT_TRUE(dialog.form()->buttonBox->button(QDialogButtonBox::Ok)->isEnabled());
    dialog.form()->comboBox->setCurrentIndex(1);
    dialog.form()->checkBox->setChecked(true);
    // Rejected and then accepted with the same entry and the same checked box, so the answer alone
    // makes the difference between storing nothing and storing g-ward.
    dialog.reject();
    EXPECT_EQ(savedDefault(), "");
    dialog.accept();
    EXPECT_EQ(dialog.selectedKivoStorKivoId(), QStringLiteral("stor-1"));
    EXPECT_EQ(dialog.selectedGroupKivoId(), QStringLiteral("g-ward"));
    EXPECT_EQ(savedDefault(), "g-ward");
    // The stored group leads back to its archive server when the default is looked up.
    EXPECT_EQ(kx::KivoStorClient::defaultKivoStor(*KxDatabase::database()).kivoStorKivoId, "stor-1");
}

} // namespace
} // namespace kivo::test
