// The main window's media page offscreen over a migrated database: the line
// and event table of an upload, hidden for an attachment, the viewer chosen
// by kind and path, the table's Hide/Show button, and the other files'
// button handing the file shown to the desktop.
#include "ui/mainwindow/media/MediaFileViewerContainer.h"

#include "DaoTest.h"
#include "EventLoopWait.h"
#include "PictureBytes.h"
#include "RecordingDefaultHandler.h"

#include "core/connect/AttachmentManager.h"
#include "ui/mainwindow/media/MediaFilesWidget.h"
#include "ui/mainwindow/media/viewers/ImageMediaFileViewer.h"
#include "ui/mainwindow/media/viewers/UnSupportedMediaFileViewer.h"
#include "ui/models/BaseMediaFileListModel.h"
#include "ui/models/MediaFileUploadEventTableModel.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QThreadPool>
#include <QUrl>

#include <memory>

namespace kivo::test {

namespace {

constexpr int imageType = static_cast<int>(MediaFileType::Image);
constexpr int pdfType = static_cast<int>(MediaFileType::Pdf);

class MediaFileViewerContainerTest : public DaoTest
{
protected:
    // The container is shown at once because isVisible() is false for any child of a window that
    // is not shown, and the tests below rely on it.
    void SetUp() override
    {
        DaoTest::SetUp();
        container = std::make_unique<MediaFileViewerContainer>();
        container->resize(713, 510);
        container->show();
    }

    // The container goes before the browser it was given, then pool tasks get up to 30 seconds to
    // end, and the base is torn down last, so no pool task is still running by then.
    void TearDown() override
    {
        container.reset();
        browser.reset();
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
        DaoTest::TearDown();
    }

    // The QFile closes when the function returns, so the bytes are written out before a caller
    // uses the path.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = home.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    template<typename T> T* child(const char* name) const
    {
        return container->findChild<T*>(QString::fromLatin1(name));
    }

    // Sets an upload id and no attachment id, which is what makes the page show the upload's line.
    // The name and UUID are fixed, so the expected line is "File: a.png, UUID: u1" whatever the
    // path.
    static MediaFileDescription upload(int id, int type, const QString& path)
    {
        MediaFileDescription d;
        d.fileType = type;
        d.fileName = QStringLiteral("a.png");
        d.filePath = path;
        d.uploadId = id;
        d.uuid = QStringLiteral("u1");
        return d;
    }

    // Sets an attachment id and no upload id, so the upload line stays hidden, though its label's
    // text is still filled in.
    static MediaFileDescription attachment(int type, const QString& name, const QString& path)
    {
        MediaFileDescription d;
        d.fileType = type;
        d.fileName = name;
        d.filePath = path;
        d.attachmentId = 5;
        d.uuid = QStringLiteral("m5");
        return d;
    }

    // Declared before the container so that, members being destroyed in reverse order, the
    // container that points to it goes first even without TearDown.
    std::unique_ptr<MediaFilesWidget> browser;
    std::unique_ptr<MediaFileViewerContainer> container;
};

TEST_F(MediaFileViewerContainerTest, TheLineTheTableAndTheViewerFollowWhatIsShown)
{
    // One file, its upload with id 3 and two events of that upload. The ids are written out
    // because upload(3, ...) refers to them and the table must end with two rows.
    sql(QStringLiteral("INSERT INTO kx_media_file (id, mime, file_name, status, timestamp) "
                       "VALUES (1, 'image/png', 'a.png', 0, 0)"));
    sql(QStringLiteral("INSERT INTO kx_media_file_upload (id, upload_uuid, share_type, media_file_id, status) "
                       "VALUES (3, 'u1', 1, 1, 1)"));
    sql(QStringLiteral("INSERT INTO kx_media_file_upload_event (upload_id, type, timestamp, message) "
                       "VALUES (3, 0, 1700000000, 'queued'), (3, 2, 1700000001, '')"));
    const QString png = write(QStringLiteral("a.png"), solidPicture(Qt::blue, QSize(60, 40)));
    const QString pdf = write(QStringLiteral("b.pdf"), "%PDF-1.4");
    const QString missing = home.filePath(QStringLiteral("gone.png"));

    enum Viewer { None, Image, Other };
    // The cases run in order on one container. The uploads come first, so the attachments after
    // them can show that the table still holds upload 3, and a case without a viewer follows one
    // with a viewer so that the old one has to go.
    const struct
    {
        const char* what;
        MediaFileDescription description;
        bool lineShown;
        QString line;
        Viewer viewer;
    } cases[] = {
        {"an upload's picture", upload(3, imageType, png), true, QStringLiteral("File: a.png, UUID: u1"), Image},
        {"an upload not here yet", upload(3, imageType, QString()), true, QStringLiteral("File: a.png, UUID: u1"),
         None},
        {"an attachment's PDF", attachment(pdfType, QStringLiteral("b.pdf"), pdf), false,
         QStringLiteral("File: b.pdf, UUID: m5"), Other},
        {"a picture whose copy is gone", attachment(imageType, QStringLiteral("<b>x</b>.png"), missing), false,
         QStringLiteral("File: <b>x</b>.png, UUID: m5"), None},
        {"a PDF without a path", attachment(pdfType, QStringLiteral("b.pdf"), QString()), false,
         QStringLiteral("File: b.pdf, UUID: m5"), None},
    };
    for (const auto& c : cases) {
        container->onMediaFileViewerRequested(c.description);
        EXPECT_EQ(child<QWidget>("mediaFileUploadUiContainer")->isVisible(), c.lineShown) << c.what;
        EXPECT_EQ(child<QLabel>("uuidLabel")->text(), c.line) << c.what;
        // Plain text keeps a name such as "<b>x</b>.png" as it is written instead of rendering it
        // as markup.
        EXPECT_EQ(child<QLabel>("uuidLabel")->textFormat(), Qt::PlainText);
        MediaFileViewer* viewer = container->viewer();
        EXPECT_EQ(viewer == nullptr, c.viewer == None) << c.what;
        EXPECT_EQ(qobject_cast<ImageMediaFileViewer*>(viewer) != nullptr, c.viewer == Image) << c.what;
        EXPECT_EQ(qobject_cast<UnSupportedMediaFileViewer*>(viewer) != nullptr, c.viewer == Other) << c.what;
        // The loop processes no events itself, so a former viewer merely left for deleteLater()
        // would still be counted here.
        const int viewers = container->findChildren<ImageMediaFileViewer*>().size() +
                            container->findChildren<UnSupportedMediaFileViewer*>().size();
        EXPECT_EQ(viewers, viewer ? 1 : 0) << c.what << ": the one before is gone";
        // The table keeps the last upload asked for, an attachment's line hides it.
        EXPECT_EQ(container->uploadEventTableModel()->uploadDatabaseId(), 3) << c.what;
    }
    // The last case was an attachment, so the upload is asked for again to check the table and the
    // picture.
    container->onMediaFileViewerRequested(upload(3, imageType, png));
    auto* table = child<QTableView>("mediaFileUploadEventsTableView");
    EXPECT_EQ(table->model(), container->uploadEventTableModel());
    EXPECT_EQ(table->model()->rowCount(), 2);
    auto* image = qobject_cast<ImageMediaFileViewer*>(container->viewer());
    ASSERT_TRUE(image);
    // The picture arrives in the label later, so the event loop is run for up to 10 seconds until
    // the pixmap is there.
    EXPECT_TRUE(processEventsUntil([&] { return !image->imageLabel()->pixmap(Qt::ReturnByValue).isNull(); }, 10000));
}

TEST_F(MediaFileViewerContainerTest, TheButtonHidesAndShowsTheEventTable)
{
    // This test inserts no events and gives no path: the button has to work with an empty table
    // and no viewer.
    container->onMediaFileViewerRequested(upload(3, imageType, QString()));
    auto* button = child<QPushButton>("toggleUpladEventsTableButton");
    auto* table = child<QTableView>("mediaFileUploadEventsTableView");
    // The button's text names what the next click does, so "Hide" goes with a visible table.
    ASSERT_EQ(button->text(), QStringLiteral("Hide Upload Events Log"));
    ASSERT_TRUE(table->isVisible());
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Show Upload Events Log"));
    EXPECT_FALSE(table->isVisible());
    EXPECT_TRUE(child<QLabel>("uuidLabel")->isVisible());
    button->click();
    EXPECT_EQ(button->text(), QStringLiteral("Hide Upload Events Log"));
    EXPECT_TRUE(table->isVisible());
}

// The browser's selection may have moved on since: what opens is the file
// the page shows, through the session's opener; one that could run as a
// program does not, and the user is told why.
TEST_F(MediaFileViewerContainerTest, TheOtherFilesButtonOpensTheFileShown)
{
    const QString first = write(QStringLiteral("first.pdf"), "%PDF-1.4");
    const QString second = write(QStringLiteral("second.txt"), "notes");
    // Named .txt like the second file but starting with "#!", so the refusal below must come from
    // the content, not the extension.
    const QString third = write(QStringLiteral("third.txt"), "#!/bin/sh\nrm -rf ~\n");
    container->onMediaFileViewerRequested(attachment(pdfType, QStringLiteral("first.pdf"), first));
    auto* viewer = qobject_cast<UnSupportedMediaFileViewer*>(container->viewer());
    ASSERT_TRUE(viewer);
    EXPECT_FALSE(viewer->openInExternalViewerButton()->isEnabled()) << "no browser to open it with";

    core::connect::AttachmentManager manager(nullptr);
    QList<QUrl> opened;
    // The handler notes the URLs in `opened` in place of starting a desktop program.
    manager.setDefaultHandler(std::make_unique<RecordingDefaultHandler>(&opened));
    browser = std::make_unique<MediaFilesWidget>();
    QStringList warnings;
    MediaFilesWidget::Prompts prompts;
    prompts.warning = [&](QWidget*, const QString& text) { warnings << text; };
    browser->setPrompts(prompts);
    container->setMediaFilesWidget(browser.get());
    // The same viewer object becomes usable once the container has a browser; the file is not
    // requested again.
    ASSERT_TRUE(viewer->openInExternalViewerButton()->isEnabled());
    // No row is selected in the browser, so the file that opens can only come from the page.
    ASSERT_EQ(browser->selectedRow(), -1);
    viewer->openInExternalViewerButton()->click();
    for (const QString& path : {second, third}) {
        container->onMediaFileViewerRequested(attachment(1, QFileInfo(path).fileName(), path));
        // Each request replaces the viewer, so the pointer from the round before must not be used
        // again.
        viewer = qobject_cast<UnSupportedMediaFileViewer*>(container->viewer());
        ASSERT_TRUE(viewer);
        viewer->openInExternalViewerButton()->click();
    }
    // The third file is absent from the list, and its single warning is waited for because it may
    // come through the event loop.
    EXPECT_EQ(opened, QList<QUrl>({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)}));
    ASSERT_TRUE(processEventsUntil([&] { return !warnings.isEmpty(); }));
    EXPECT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.value(0).contains(QStringLiteral("could run as a program")))
        << warnings.value(0).toStdString();
}

} // namespace
} // namespace kivo::test
