// The printed conversation: the document the rich-text engine gets, and the
// preview's export into a PDF file, whose text is read back.
#include "ChatPaneFixture.h"

#include "PdfText.h"
#include "EmojiFolder.h"
#include "EventLoopWait.h"
#include "FileSizeLimit.h"
#include "SheetRecorder.h"

#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "util/picture/PictureCache.h"

#include <QAction>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QUrl>

namespace kivo::test {
namespace {

using core::connect::ChatMessage;
using core::connect::ChatMessageAttachment;

// The name mixes tags, an ampersand and a handler. Pasted unescaped into the page it would become
// a picture and bold text, so the tests look for it as literal text in the HTML and in the PDF.
const QString markupFileName = QStringLiteral("<img src=x onerror=alert(1)> scan & <b>notes</b>.pdf");

// Gives a one-coloured picture as PNG bytes in base64, the form in which a message's attachment
// carries its thumbnail.
QString pngBase64(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    // A QImage made from a size has uninitialised pixels, so it is filled before it is encoded.
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // QBuffer writes straight into the byte array, so the picture is complete there once save()
    // returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

class ChatPrinterTest : public ChatPaneFixture
{
protected:
    // Builds on the fixture's chat() and adds a uuid from the running serial: the first message of
    // a test is "print-1". The default sender is B2; pass myId for a message of the user's own.
    ChatMessage text(const QString& body, const QString& from = QStringLiteral("B2"))
    {
        ChatMessage m = chat(body, from);
        m.metadata.uuid = QStringLiteral("print-%1").arg(++serial);
        m.deliveryStatus = 200;
        return m;
    }

    // One message carries all the names. In a fresh test the message takes serial 1 and two files
    // take ids 2 and 3, so their urls are "files/2" and "files/3". The urls must differ because
    // the document keeps each thumbnail under its url.
    ChatMessage withAttachments(const QStringList& names)
    {
        ChatMessage m = text(QStringLiteral("Scans attached"));
        for (const QString& name : names) {
            auto a = core::connect::ChatMessageAttachmentSharedPtr::create();
            a->id = static_cast<unsigned int>(++serial);
            a->uuid = m.metadata.uuid;
            a->url = QStringLiteral("files/%1").arg(a->id);
            a->fileName = name;
            // Wider than the printed size and twice as wide as high, so both the scaling and the
            // kept proportions can be checked.
            a->thumbnail = pngBase64(QSize(200, 100));
            a->status = ChatMessageAttachment::Downloaded;
            m.addAttachment(a);
        }
        return m;
    }

    // The pointers go into the caller's own list. It must outlive them and must not grow while
    // they are in use, as appending can move the messages.
    static QList<ChatMessage*> pointers(QList<ChatMessage>& messages)
    {
        QList<ChatMessage*> list;
        for (ChatMessage& m : messages)
            list << &m;
        return list;
    }

    // Messages and attachments draw from the same counter, so no number is used twice within a
    // test.
    int serial = 0;
};

TEST_F(ChatPrinterTest, TheDocumentIsPlainEscapedHtmlWithOneRowPerMessage)
{
    QList<ChatMessage> messages;
    messages << text(QStringLiteral("a<b\nc"));
    // Sent by an id nobody knows, and naming another originator.
    ChatMessage event =
        text(QStringLiteral(R"({"originatorKivoId": "B2", "added": ["B2"]})"), QStringLiteral("<b>Eve</b>"));
    // As an event the JSON body is not printed but turned into a sentence about who did what.
    event.type = ChatMessage::Event;
    messages << event;
    ChatMessage announcement = text(QStringLiteral("<i>server news</i>"));
    announcement.type = ChatMessage::Announcement;
    messages << announcement;
    messages << text(QStringLiteral("mine"), myId);

    ChatPrinter printer;
    printer.conversationToHtml(QString(), QStringLiteral("Me <Myself>"), QStringLiteral("Bob"), pointers(messages));
    const QString html = printer.html();
    // The topic passed is empty, so no heading is made; the titled printer at the end shows the
    // other case.
    EXPECT_FALSE(html.contains(QStringLiteral("<h1>")));
    // Each of the four messages gets a row, including the announcement, whose cell stays empty.
    EXPECT_EQ(html.count(QStringLiteral("<tr>")), 4);
    // The partner's line is expected under the stored user's display name, not under the "Bob"
    // handed to conversationToHtml().
    const QString bob = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("B2"), db()).displayName();
    // In "a<b\nc" the bracket becomes an entity and the newline a line break; one more break ends
    // the body.
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>") + bob + QStringLiteral("</strong>:&nbsp;a&lt;b<br/>c<br/>")))
        << html.toStdString();
    // The event's sentence names its sender, as text.
    EXPECT_EQ(html.count(QStringLiteral("<i>")), 1);
    // The sender id is named, not the B2 in the JSON. No user is stored under it, so the name
    // falls back to "Unknown (id)", with the brackets of the id escaped.
    EXPECT_TRUE(html.contains(QStringLiteral("<i>Unknown (&lt;b&gt;Eve&lt;/b&gt;) has added")));
    // This empty cell is the announcement's: its row is kept and its body left out.
    EXPECT_TRUE(html.contains(QStringLiteral("<td style=\"padding-bottom: 1ex; font-size: 12px\"></td>")));
    EXPECT_FALSE(html.contains(QStringLiteral("server news")));
    EXPECT_TRUE(html.contains(QStringLiteral("<strong>Me &lt;Myself&gt;</strong>:&nbsp;mine")));

    ChatPrinter titled;
    // An empty list of messages is accepted and still gives the heading, with the topic escaped.
    titled.conversationToHtml(QStringLiteral("Bed <4>"), QString(), QString(), {});
    EXPECT_TRUE(titled.html().contains(QStringLiteral("<h1>re: Bed &lt;4&gt;</h1>")));
}

// A joined emoji sequence prints as the page shows it, one picture, which
// the document can load; the text around it stays escaped.
TEST_F(ChatPrinterTest, EmojiPrintAsThePicturesThePageShows)
{
    // Lives to the end of the test, because the last checks load the picture from the path written
    // into the HTML.
    const InstalledEmoji emoji({QStringLiteral("1F468-200D-1F469-200D-1F467-200D-1F466")});
    QList<ChatMessage> messages;
    const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D"
                                             "\xF0\x9F\x91\xA7\xE2\x80\x8D\xF0\x9F\x91\xA6");
    messages << text(QStringLiteral("<b>visit</b> ") + family);
    ChatPrinter printer;
    printer.conversationToHtml(QString(), QStringLiteral("Me"), QStringLiteral("Bob"), pointers(messages));
    const QString html = printer.html();
    // The characters must be gone, not merely joined by a picture, or the emoji would print twice.
    EXPECT_FALSE(html.contains(family)) << html.toStdString();
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;b&gt;visit&lt;/b&gt; "))) << html.toStdString();
    // The capture is the value of src. It is used below as a file path and as the document's
    // resource name, so the test stops here if there is no picture.
    const QRegularExpressionMatch picture = QRegularExpression(QStringLiteral("<img[^>]* src=\"([^\"]+)\"")).match(html);
    ASSERT_TRUE(picture.hasMatch()) << html.toStdString();
    EXPECT_FALSE(QImage(picture.captured(1)).isNull()) << picture.captured(1).toStdString();
    // The document itself loads it, as printing and the PDF draw it.
    EXPECT_FALSE(const_cast<QTextDocument&>(printer.document())
                     .resource(QTextDocument::ImageResource, QUrl(picture.captured(1)))
                     .isNull());
}

TEST_F(ChatPrinterTest, AttachmentsShowSmallThumbnailsAndTheirNamesAsText)
{
    QList<ChatMessage> messages{withAttachments({QStringLiteral("x-ray.png"), markupFileName})};
    // A picture cached earlier in the same process could leave nothing to wait for, so the cache
    // is emptied before the document is built.
    PictureCache::clear();
    ChatPrinter printer;
    bool arrived = false;
    // Connected before the document is built, so the signal cannot be missed.
    QObject::connect(&printer, &ChatPrinter::thumbnailsArrived, [&arrived] { arrived = true; });
    printer.conversationToHtml(QString(), QString(), QString(), pointers(messages));
    // The thumbnails are decoded off the GUI thread and come into the document then.
    EXPECT_TRUE(printer.waitsForThumbnails());
    // The arrival needs a running event loop. Without it the flag would stay false and the
    // resources below would not be there.
    ASSERT_TRUE(processEventsUntil([&] { return arrived; }));
    EXPECT_FALSE(printer.waitsForThumbnails());
    const QString html = printer.html();
    // The heading stands once for the message, however many files it has.
    EXPECT_EQ(html.count(QStringLiteral("<i>File attached:</i><br/>")), 1);
    // Two files give two pictures. The second file's name begins with an image tag, so printing it
    // unescaped would make three.
    EXPECT_EQ(html.count(QStringLiteral("<img ")), 2);
    EXPECT_TRUE(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt; scan &amp; &lt;b&gt;notes&lt;/b&gt;.pdf")));
    for (const auto& a : messages.first().attachments()) {
        const QImage thumb = printer.document()
                                 .resource(QTextDocument::ImageResource, QUrl(QStringLiteral("thumb://") + a->url))
                                 .value<QImage>();
        ASSERT_FALSE(thumb.isNull()) << a->url.toStdString();
        // The 200 x 100 picture is scaled to a width of 64 with its proportions kept: 100 * 64 /
        // 200 = 32.
        EXPECT_EQ(thumb.size(), QSize(64, 32));
    }
}

TEST_F(ChatPrinterTest, ThePreviewIsAtMost800SquareAndOffersNoOrientation)
{
    // Width and height are capped at 800 separately: 1920 x 700 gives 800 x 700, and 2560 x 1440
    // gives 800 x 800.
    EXPECT_EQ(ChatPrinter::previewSize(QRect(0, 0, 1920, 700)), QSize(800, 700));
    EXPECT_EQ(ChatPrinter::previewSize(QRect(0, 0, 2560, 1440)), QSize(800, 800));

    ExtPrintPreviewDialog dialog;
    ASSERT_TRUE(dialog.exportToPdfAction());
    EXPECT_EQ(dialog.exportToPdfAction()->text(), QStringLiteral("Export to PDF"));
    EXPECT_FALSE(dialog.exportToPdfAction()->icon().isNull());
    // The actions are picked out among the dialog's children by their label. One with either label
    // may exist but must not be shown.
    for (QAction* action : dialog.findChildren<QAction*>()) {
        if (action->text() == QLatin1String("Portrait") || action->text() == QLatin1String("Landscape")) {
            EXPECT_FALSE(action->isVisible()) << action->text().toStdString();
        }
    }
}

// Each test starts with a built conversation and an open preview, then sets a file name provider
// and triggers the export. Members are destroyed in reverse order, so the dialog goes before the
// printer it is connected to, and the folder goes last.
class ChatPdfExportTest : public ChatPrinterTest
{
protected:
    void SetUp() override
    {
        ChatPrinterTest::SetUp();
        ASSERT_TRUE(folder.isValid());
        // The list is filled before pointers() takes the addresses, since a later append could
        // move the messages.
        messages << text(QStringLiteral("Bed 4 <b>labs</b> & vitals"))
                 << withAttachments({markupFileName});
        printer.conversationToHtml(QStringLiteral("Rounds"), QStringLiteral("Me"), QStringLiteral("Bob Baker"),
                                   pointers(messages));
        // The preview dialog draws no pages itself but asks for them through paintRequested.
        // Connecting before show() lets its first painting reach the printer.
        QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &printer, &ChatPrinter::print);
        dialog.show();
    }

    QTemporaryDir folder;
    QList<ChatMessage> messages;
    ChatPrinter printer;
    ExtPrintPreviewDialog dialog;
};

TEST_F(ChatPdfExportTest, TheChosenFileHoldsTheConversationWithTheMarkupNameAsText)
{
    const QString path = folder.filePath(QStringLiteral("conversation.pdf"));
    // The provider takes the place of a file dialog and is given the preview as parent. It may
    // hold the path by reference, as it is called while trigger() runs.
    dialog.setFileNameProvider([&](QWidget* parent) {
        EXPECT_EQ(parent, &dialog);
        return path;
    });
    dialog.exportToPdfAction()->trigger();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5).startsWith("%PDF-"));

    bool usedPdftotext = false;
    // The helper also tells which reader it used; that goes into the output at the end and decides
    // no check.
    const QString shown = pdfText(path, &usedPdftotext);
    EXPECT_TRUE(shown.contains(QStringLiteral("re: Rounds"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Bed 4 <b>labs</b> & vitals"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(markupFileName)) << shown.toStdString();

    // The file's own text objects say the same, blanks aside.
    const auto squeezed = [](QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); };
    const QString objects = pdfTextObjects(path);
    EXPECT_TRUE(squeezed(objects).contains(squeezed(markupFileName))) << objects.toStdString();
    EXPECT_TRUE(squeezed(objects).contains(squeezed(QStringLiteral("Bed 4 <b>labs</b> & vitals"))));
    std::cout << "PDF text read with " << (usedPdftotext ? "pdftotext" : "the file's text objects") << std::endl;
}

TEST_F(ChatPdfExportTest, NoFileChosenKeepsThePreviewOpen)
{
    // An empty name means that nothing was chosen: the export ends without a file and without
    // closing the preview.
    dialog.setFileNameProvider([](QWidget*) { return QString(); });
    dialog.exportToPdfAction()->trigger();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(ChatPdfExportTest, AFileThatCannotBeWrittenIsReportedAndThePreviewStays)
{
    // The parent folder does not exist and the export does not create it, so the file cannot be
    // opened for writing.
    const QString path = folder.filePath(QStringLiteral("missing folder/conversation.pdf"));
    dialog.setFileNameProvider([&](QWidget*) { return path; });
    // Made before the trigger, because it has to be there when the export shows its message.
    SheetRecorder sheets;
    dialog.exportToPdfAction()->trigger();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(sheets.texts.size(), 1);
    EXPECT_TRUE(sheets.texts.first().contains(QStringLiteral("The PDF file could not be written")))
        << sheets.texts.first().toStdString();
    EXPECT_FALSE(QFile::exists(path));
    // The preview prints as it did before.
    EXPECT_NE(dialog.printer()->outputFileName(), path);

    // Another place then works.
    const QString good = folder.filePath(QStringLiteral("second.pdf"));
    // The same dialog goes on after the failure; only the provider is replaced.
    dialog.setFileNameProvider([&](QWidget*) { return good; });
    dialog.exportToPdfAction()->trigger();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(QFile::exists(good));
}

// A PDF written over an existing file that fails (the disk full midway)
// keeps the old file as it was.
TEST_F(ChatPdfExportTest, AFailedExportOverAnExistingFileKeepsTheOldFile)
{
    const QString path = folder.filePath(QStringLiteral("conversation.pdf"));
    // Not a complete PDF, just bytes that can be recognised; the test compares them and never
    // opens them as a document.
    const QByteArray old = "%PDF-1.4 the conversation exported yesterday %%EOF";
    {
        // The inner block closes the file, so the old bytes are on disk before the export starts.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(old);
    }
    dialog.setFileNameProvider([&](QWidget*) { return path; });
    SheetRecorder sheets;
    {
        // Files may not grow beyond 1024 bytes while this object lives, which makes the export
        // fail partway. The limit ends with the block, so the second export can succeed.
        FileSizeLimit full(1024);
        // Without the limit in force the export would succeed and the test would say nothing about
        // failures.
        ASSERT_TRUE(full.isActive());
        dialog.exportToPdfAction()->trigger();
    }
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(sheets.texts.size(), 1);
    EXPECT_TRUE(sheets.texts.first().contains(QStringLiteral("The PDF file could not be written")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), old);
    // Nothing half-written is left beside it.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("conversation.pdf")});

    // Written whole, the export takes the old file's place.
    dialog.exportToPdfAction()->trigger();
    // Path and provider are the same as in the failed try; only the limit is gone.
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(pdfText(path).contains(QStringLiteral("re: Rounds")));
}

} // namespace
} // namespace kivo::test
