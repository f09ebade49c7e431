// The composer offscreen: sending through a chat engine over an unstarted SIP
// layer (the message is stored and queued), the checks before a send, the one
// attachment and dropped files.
#include "ChatPaneFixture.h"

#include "EmojiFolder.h"
#include "SheetRecorder.h"
#include "ShownText.h"

#include "emoji/Emoticon.h"

#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "models/Conversation.h"
#include "sip/KivoSip.h"
#include "util/Settings.h"
#include "widget/ContactTextEdit.h"
#include "widget/DisplayText.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebPage>
#include <QWebView>

#include <algorithm>

namespace kivo::test {
namespace {

// Drives the message composer of a chat pane the way a user would, through key presses, buttons,
// the clipboard and drops, and reads the results back from its widgets, its signals and the
// database. SetUp gives the pane an engine that works on the fixture's database, so a send emits
// chatMessageSent and stores a row without a network. Questions and warnings go to a
// SheetRecorder, which notes their text and answers them, so it has to exist before the step that
// asks. Tests that change a contact or group write the record first and then open the conversation
// or announce the change. Attachments live in the input's HTML as images, so the tests read them
// back with removeAttachmentsFromHtml.
class ChatComposerTest : public ChatPaneFixture
{
protected:
    // The base class runs first because the pane and db() used here come from it. The engine
    // receives its database and its user before the pane sees it, so the pane is never attached to
    // a half-prepared engine.
    void SetUp() override
    {
        ChatPaneFixture::SetUp();
        engine = std::make_unique<core::connect::RiruDodevar>(nullptr, &sip, nullptr);
        engine->setDatabase(db());
        KivoUser me;
        me.kivoId = myId;
        engine->setUser(me);
        pane->setRiruDodevar(engine.get());
    }

    // Takes things down in the reverse order of SetUp. The pane was given a bare pointer to the
    // engine, so it is detached and destroyed before the engine goes; the base class, which
    // provides the database the engine works on, comes last.
    void TearDown() override
    {
        pane->setRiruDodevar(nullptr);
        pane.reset();
        engine.reset();
        ChatPaneFixture::TearDown();
    }

    // Bob, the conversation's recipient, away and forwarding to Carol.
    void bobAwayForwardingToCarol()
    {
        // A fatal failure inside a helper returns only from that helper, so the call is wrapped to
        // stop this function as well. Callers wrap bobAwayForwardingToCarol in the same way for
        // the same reason.
        ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(
            user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")), db()));
        // Both fields matter: the forwarding question appears only for a recipient who is away and
        // has a target. An online Bob with a target, or an away Bob with an empty one, is written
        // to without a question, as the table in
        // TheForwardingQuestionNamesAnUnknownTargetAndSkipsTheUser checks.
        KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
        bob.presenceStatus = KivoUser::Away;
        bob.forwardingKivoId = QStringLiteral("C3");
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    }

    // The default condition is the SQL constant 1, which is true for every row, so a call without
    // arguments counts the whole message table.
    int storedMessages(const QString& condition = QStringLiteral("1"), const QVariantList& values = {})
    {
        return count(QStringLiteral("message"), condition, values);
    }

    // Makes a file of the given length without writing any content: resize() only sets the size,
    // so even the file at the 20 MB limit takes no data to produce. A name may include a
    // subfolder, but that folder has to exist already. The checks are non-fatal because a function
    // that returns a value cannot use the ASSERT macros; after a failure the path is still
    // returned.
    QString sparseFile(const QString& name, qint64 size)
    {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size));
        return path;
    }

    // Declared before the engine because the engine takes its address. Members are destroyed in
    // reverse order, so the SIP layer outlives the engine even if TearDown did not get as far as
    // resetting it.
    KivoSip sip;
    std::unique_ptr<core::connect::RiruDodevar> engine;
    // Each test runs on a new fixture object and so gets a new, empty directory; the same file
    // name in two tests cannot clash. The directory is removed together with the fixture.
    QTemporaryDir files;
};

TEST_F(ChatComposerTest, TheSendKeySendsTheTypedTextToTheOpenConversation)
{
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    // The count is compared with its value before the send, so the check does not depend on how
    // many messages the fixture has already stored.
    const int before = storedMessages();
    ui().textEdit->setFocus();
    // The text looks like markup on purpose. It has to arrive in the message and on the page
    // character for character, so neither the rich text input nor the web page may treat the tag
    // or the ampersand as HTML.
    QTest::keyClicks(ui().textEdit, QStringLiteral("Bed 4 <b>labs</b> & vitals"));
    QTest::keyClick(ui().textEdit, Qt::Key_Return, Qt::ShiftModifier);

    // A fatal check, because the next line takes the first entry of the spy and there is none if
    // nothing was sent. The signal's argument is kept as a QVariant, hence the value<>() call to
    // get the message out.
    ASSERT_EQ(sent.count(), 1);
    const auto message = sent.first().first().value<core::connect::ChatMessage>();
    EXPECT_EQ(message.text, QStringLiteral("Bed 4 <b>labs</b> & vitals"));
    EXPECT_EQ(message.conversationId, conversationId);
    EXPECT_EQ(storedMessages(), before + 1);
    EXPECT_EQ(ui().textEdit->toPlainText(), QString());
    EXPECT_EQ(shownTexts().last(), QStringLiteral("Bed 4 <b>labs</b> & vitals"));
}

// The composer holds emoji as pictures (a quick message or a paste puts them
// there so); the message carries them as characters, and the page draws them
// as pictures.
TEST_F(ChatComposerTest, EmojiPicturesInTheComposerAreSentAsCharacters)
{
    // The heart as the catalogue files it: with FE0F, and the bare code point.
    const InstalledEmoji emoji({QStringLiteral("2764-FE0F"), QStringLiteral("2764"), QStringLiteral("1F600")});

    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    const QString typed = QString::fromUtf8("Bed 4 \xF0\x9F\x98\x80 & <b> \xE2\x9D\xA4\xEF\xB8\x8F");
    // The text is escaped before the pictures are put in. That way the ampersand and the tag in it
    // go through insertHtml as plain characters, and the image tags made for the emoji are the
    // only markup.
    ui().textEdit->insertHtml(Emoticon::replaceUTFPairsWithImageTags(typed.toHtmlEscaped(), 22));
    // Makes sure the composer really holds two pictures. If the emoji had stayed characters, the
    // check on the sent text would pass without any conversion having taken place.
    EXPECT_EQ(ui().textEdit->toHtml().count(QStringLiteral("<img src=")), 2);
    QTest::keyClick(ui().textEdit, Qt::Key_Return, Qt::ShiftModifier);

    ASSERT_EQ(sent.count(), 1);
    // The heart was drawn from its picture without the selector, and is sent so.
    EXPECT_EQ(sent.first().first().value<core::connect::ChatMessage>().text,
              QString::fromUtf8("Bed 4 \xF0\x9F\x98\x80 & <b> \xE2\x9D\xA4"));
    // The script returns the number of pictures in the message and the address of the first one,
    // joined by a space. If the page drew no picture, n[0] is undefined, the script throws and the
    // comparison fails.
    EXPECT_EQ(ui().webView2->page()->mainFrame()->evaluateJavaScript(QStringLiteral(
                  "(function() { var n = document.querySelectorAll('#messages .message .message-text img');"
                  " return n.length + ' ' + n[0].getAttribute('src'); })()")).toString(),
              QStringLiteral("2 ") + QUrl::fromLocalFile(emoji.path()).toString() + QStringLiteral("1F600.svg"));
}

TEST_F(ChatComposerTest, TheLongestTextIsSentAndOneMoreIsRefusedWithTheTextKept)
{
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    SheetRecorder sheets;

    // The limit is inclusive: 20000 characters go out without a word, 20001 are refused. The
    // second text uses another letter, so finding it in the input afterwards cannot be a leftover
    // of the first. The spy and the recorder both add up over the whole test, which is why the
    // later checks still expect one sent message and one sheet.
    ui().textEdit->setPlainText(QString(20000, QLatin1Char('x')));
    pane->sendMessage();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_TRUE(sheets.texts.isEmpty());

    const QString tooLong(20001, QLatin1Char('y'));
    ui().textEdit->setPlainText(tooLong);
    pane->sendMessage();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("The entered text is too long")});
    EXPECT_EQ(ui().textEdit->toPlainText(), tooLong);

    // Only spaces: nothing is sent and nothing is said.
    ui().textEdit->setPlainText(QStringLiteral("   "));
    pane->sendMessage();
    EXPECT_EQ(sent.count(), 1);
    EXPECT_EQ(sheets.texts.size(), 1);
}

TEST_F(ChatComposerTest, PriorityAndAcknowledgementFollowTheBoxes)
{
    // Each row gives the box to check, the state of the acknowledgement box, and the priority and
    // acknowledgement the message must carry; a null box means no priority box is touched. The
    // urgent row is the special one: its acknowledgement box is set to unchecked, yet the message
    // must still require an acknowledgement.
    const struct
    {
        QCheckBox* box;
        bool ackBox;
        int priority;
        bool ack;
    } cases[] = {
        {ui().forYourInformationCheckBox, false, core::connect::ChatMessage::Fyi, false},
        {ui().asapCheckBox, false, core::connect::ChatMessage::Asap, false},
        {ui().urgentCheckBox, false, core::connect::ChatMessage::Urgent, true},
        {nullptr, true, core::connect::ChatMessage::Normal, true},
        {nullptr, false, core::connect::ChatMessage::Normal, false},
    };
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row);
        // The loop checks boxes but never clears the priority boxes itself; it relies on the reset
        // after each send. If the urgent box stayed checked after the third row, the two rows
        // without a box would come out as Urgent instead of Normal.
        if (c.box)
            c.box->setChecked(true);
        ui().requireAcknowledgementcheckBox->setChecked(c.ackBox);
        ui().textEdit->setPlainText(QStringLiteral("case %1").arg(row));
        pane->sendMessage();
        // One message goes out per row, so after row 0 the spy holds one entry and sent.at(0)
        // belongs to that row. The check is fatal because at(row) would otherwise read past the
        // end of the list. The row number may only go up after it has been used as that index.
        ASSERT_EQ(sent.count(), row + 1);
        const auto message = sent.at(row).first().value<core::connect::ChatMessage>();
        EXPECT_EQ(int(message.priority), c.priority);
        EXPECT_EQ(message.ackRequired, c.ack);
        // The reset after a send leaves every box unchecked.
        EXPECT_FALSE(ui().urgentCheckBox->isChecked());
        EXPECT_FALSE(ui().requireAcknowledgementcheckBox->isChecked());
        ++row;
    }
}

TEST_F(ChatComposerTest, TheSubjectDecidesBetweenTheOpenAndANewConversation)
{
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    // Created after the conversation was opened, so that opening is not counted and each later
    // signal comes from a send.
    QSignalSpy opened(pane.get(), &ChatWidget::conversationOpen);

    // The open conversation's subject is \"Rounds\", as the forwarding test's \"FWD: Rounds\"
    // shows. The entered \" rounds \" differs from it only in case and outer spaces, and that must
    // count as the same subject: the message stays in the open conversation and no
    // conversationOpen is emitted.
    ui().subjectLineEdit->setText(QStringLiteral(" rounds "));
    ui().textEdit->setPlainText(QStringLiteral("same topic"));
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.at(0).first().value<core::connect::ChatMessage>().conversationId, conversationId);
    EXPECT_EQ(opened.count(), 0);

    // A subject that really differs starts a new conversation. The pane moves to it, announces its
    // id once, and the page holds the new message alone, without \"same topic\" from the
    // conversation before.
    ui().subjectLineEdit->setText(QStringLiteral("Discharge"));
    ui().textEdit->setPlainText(QStringLiteral("new topic"));
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 2);
    const int created = sent.at(1).first().value<core::connect::ChatMessage>().conversationId;
    EXPECT_NE(created, conversationId);
    EXPECT_EQ(pane->currentConversation().id, created);
    EXPECT_EQ(pane->currentConversation().subject, QStringLiteral("Discharge"));
    ASSERT_EQ(opened.count(), 1);
    EXPECT_EQ(opened.first().first().toInt(), created);
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("new topic")});
}

TEST_F(ChatComposerTest, ADraftSurvivesSwitchingAndIsGoneAfterTheSend)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
    const int other = conversation(QStringLiteral("C3"), QStringLiteral("Other"), 2000);
    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("for Bob"));
    pane->openConversation(other);
    EXPECT_EQ(ui().textEdit->toPlainText(), QString());
    pane->openConversation(conversationId);
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("for Bob"));
    // After the send the test goes to the other conversation and back, because an empty input
    // straight after sending would not show that the stored draft is gone too. A draft left behind
    // would be put back on reopening.
    pane->sendMessage();
    pane->openConversation(other);
    pane->openConversation(conversationId);
    EXPECT_EQ(ui().textEdit->toPlainText(), QString());
}

TEST_F(ChatComposerTest, AttachmentChecks)
{
    ASSERT_TRUE(files.isValid());
    // An empty error means the file is accepted. The size limit is inclusive: 20971520 is 20 *
    // 1024 * 1024 and passes, one byte more is too big. The file type is judged by the last suffix
    // and without regard to case, so \"A.EXE\" is refused while \"a.exe.txt\" is accepted. The
    // files are created while the table is built; \"missing.pdf\" is only a path, so nothing
    // exists there.
    const struct
    {
        QString path;
        QString error;
    } cases[] = {
        {sparseFile(QStringLiteral("max.bin"), 20971520), QString()},
        {sparseFile(QStringLiteral("over.bin"), 20971521),
         QStringLiteral("This file is too big, maximum size is 20 MB")},
        {sparseFile(QStringLiteral("A.EXE"), 10), QStringLiteral("Sending executable files is not allowed")},
        {sparseFile(QStringLiteral("run.sh"), 10), QStringLiteral("Sending executable files is not allowed")},
        {sparseFile(QStringLiteral("a.exe.txt"), 10), QString()},
        {files.filePath(QStringLiteral("missing.pdf")),
         QStringLiteral("Cannot attach file: it does not exist")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(ChatWidget::checkAttachment(c.path), c.error);
    }
}

TEST_F(ChatComposerTest, TheAttachedPathComesBackExactlyAndOnlyOneStays)
{
    // The path travels through a URL inside HTML, so the names hold characters that mean something
    // in one or the other: spaces, an ampersand, angle brackets, letters outside ASCII, and a #
    // that would cut the path off as a URL fragment if it were not encoded.
    const QStringList names{QStringLiteral("scan of bed 4.pdf"), QStringLiteral("a&b <x>.png"),
                            QStringLiteral("Röntgen ß #1.jpg")};
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString path = sparseFile(name, 100);
        ui().textEdit->clear();
        ASSERT_TRUE(pane->attachFile(path));
        // An empty input gets a space before the preview.
        EXPECT_EQ(ui().textEdit->toPlainText().left(1), QStringLiteral(" "));
        // removeAttachmentsFromHtml returns the paths and also cuts the image tags out of the
        // string it is given. It therefore works on a copy of the input's HTML, and the composer
        // itself stays as it is.
        QString html = ui().textEdit->toHtml();
        EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{path});
        EXPECT_FALSE(html.contains(QStringLiteral("<img")));
    }
    // A file on a share keeps its host as the path's two leading slashes.
    QString shared = QStringLiteral("<p>x<img src=\"file://server/ward%204/plan.pdf\" /></p>");
    // The host \"server\" becomes the start of the path and %20 is decoded to a space. Only the
    // image tag is cut out; the paragraph and its text stay.
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&shared),
              QStringList{QStringLiteral("//server/ward 4/plan.pdf")});
    EXPECT_EQ(shared, QStringLiteral("<p>x</p>"));

    const QString first = sparseFile(QStringLiteral("first.pdf"), 1);
    const QString second = sparseFile(QStringLiteral("second.pdf"), 1);
    ui().textEdit->setPlainText(QStringLiteral("see attached"));
    // Called directly, attachFile replaces an earlier attachment without a question; that question
    // belongs to the attach button. Both calls succeed, the second file is the one left, and the
    // typed text is untouched by the swap.
    ASSERT_TRUE(pane->attachFile(first));
    ASSERT_TRUE(pane->attachFile(second));
    QString html = ui().textEdit->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{second});
    EXPECT_TRUE(ui().textEdit->toPlainText().contains(QStringLiteral("see attached")));
}

// Answers the next open-file dialog with `path` (an empty path cancels it)
// and notes the folder it opened in.
class FileDialogAnswer
{
public:
    // Has to be created before the click that opens the dialog, because that click does not return
    // until the dialog is closed. The timer keeps firing in the dialog's own event loop and looks
    // every 5 ms for a modal QFileDialog. The path is captured by value, so the caller's string
    // need not live on.
    explicit FileDialogAnswer(const QString& path)
    {
        QObject::connect(&m_poll, &QTimer::timeout, [this, path] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopped before the dialog is answered, so that a later tick cannot answer it a
            // second time.
            m_poll.stop();
            // Read before selectFile, which moves the dialog to the folder of an absolute path and
            // would hide where it had opened.
            openedIn = dialog->directory().absolutePath();
            if (path.isEmpty()) {
                dialog->reject();
                return;
            }
            dialog->selectFile(path);
            // Invoked by name through the meta-object system because accept() is protected in
            // QFileDialog and cannot be called from here.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        m_poll.start(5);
    }

    // Stays empty until a dialog has been answered, so comparing it with a folder also proves that
    // a dialog came up.
    QString openedIn;

private:
    QTimer m_poll;
};

// A file attached while the user has text selected goes beside it.
TEST_F(ChatComposerTest, AttachingKeepsSelectedText)
{
    pane->openConversation(conversationId);
    const QString path = sparseFile(QStringLiteral("labs.pdf"), 8);
    ui().textEdit->setPlainText(QStringLiteral("Potassium 5.9, recheck"));
    QTextCursor selection = ui().textEdit->textCursor();
    // With the whole text selected, plain insertion at the cursor would replace it. textCursor()
    // returns a copy, so the selection takes effect only once the cursor is set back on the input.
    selection.select(QTextCursor::Document);
    ui().textEdit->setTextCursor(selection);
    ASSERT_TRUE(pane->attachFile(path));
    EXPECT_TRUE(ui().textEdit->toPlainText().startsWith(QStringLiteral("Potassium 5.9, recheck")))
        << ui().textEdit->toPlainText().toStdString();
    QString html = ui().textEdit->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{path});
}

TEST_F(ChatComposerTest, TheAttachButtonAsksBeforeReplacingAndOpensInTheLastFolder)
{
    // A desktop's own file dialog could not be answered from here.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, true);
    // The attribute applies to the whole process. The guard switches it back even when a fatal
    // check leaves the test early, so the tests that run later are not affected.
    const auto nativeAgain =
        qScopeGuard([] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); });
    // The folders are made first because neither saving the picture nor sparseFile creates a
    // missing folder. Two different folders are needed to tell which one the dialog opens in.
    QDir(files.path()).mkpath(QStringLiteral("scans"));
    QDir(files.path()).mkpath(QStringLiteral("notes"));
    const QString scan = files.filePath(QStringLiteral("scans/chest film.png"));
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(Qt::darkGray);
    ASSERT_TRUE(picture.save(scan));
    const QString note = sparseFile(QStringLiteral("notes/handover.txt"), 20);
    const auto attached = [this] {
        QString html = ui().textEdit->toHtml();
        return ChatWidget::removeAttachmentsFromHtml(&html);
    };
    SheetRecorder sheets;
    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("see film"));

    {
        FileDialogAnswer answer(scan);
        ui().attachButton->click();
    }
    EXPECT_EQ(attached(), QStringList{scan});
    EXPECT_TRUE(pane->hasAttachmentInTextEdit());
    EXPECT_TRUE(sheets.texts.isEmpty());
    // The preview is the picture scaled into the square, named by the file's
    // URL and titled with the file name.
    const QString src = QUrl::fromLocalFile(scan).toString(QUrl::FullyEncoded);
    // The preview is stored in the document as an image resource under the file's URL. The lookup
    // needs the same spelling as the image tag, hence the fully encoded form, in which the space
    // in \"chest film.png\" is %20.
    const QImage preview = ui().textEdit->document()
                               ->resource(QTextDocument::ImageResource, QUrl(src))
                               .value<QPixmap>()
                               .toImage();
    // The 300 x 150 picture is scaled by 74/300 with its proportions kept: the width becomes 74
    // and the height 150 * 74 / 300 = 37.
    EXPECT_EQ(preview.size(), QSize(74, 37));
    QStringList toolTips;
    // An image in a text document is a fragment with an image format, so the walk goes through
    // every block and every fragment in it. Collecting all tool tips also shows that there is just
    // one image.
    for (QTextBlock block = ui().textEdit->document()->begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                toolTips << shownOfAutomaticText(it.fragment().charFormat().toolTip());
    EXPECT_EQ(toolTips, QStringList{QStringLiteral("chest film.png")});

    // Replacing asks; "No" keeps the first file, "Yes" takes the second.
    const QString question = QStringLiteral(
        "Do you want to replace the existing attachment?\n(Only one attachment per message is allowed)");
    {
        // The recorder answers \"No\" unless told otherwise. The dialog is still expected to open,
        // which openedIn shows, and it starts in the folder of the first file.
        FileDialogAnswer answer(note);
        ui().attachButton->click();
        EXPECT_EQ(answer.openedIn, QFileInfo(scan).absolutePath());
    }
    EXPECT_EQ(sheets.texts, QStringList{question});
    EXPECT_EQ(attached(), QStringList{scan});
    sheets.answer = true;
    {
        FileDialogAnswer answer(note);
        ui().attachButton->click();
        // The folder is remembered only once a file was taken.
        EXPECT_EQ(answer.openedIn, QFileInfo(scan).absolutePath());
    }
    // The extra parentheses keep the comma inside the braces from being read by the preprocessor
    // as another macro argument. Lists with a single element do not need them.
    EXPECT_EQ(sheets.texts, (QStringList{question, question}));
    EXPECT_EQ(attached(), QStringList{note});
    EXPECT_TRUE(ui().textEdit->toPlainText().contains(QStringLiteral("see film")));

    // A cancelled dialog and an empty path change nothing and say nothing.
    {
        // Written with braces because with parentheses this line would declare a function instead
        // of creating an object. The empty path makes the helper reject the dialog, which now
        // opens in the folder of the note, since that file was taken.
        FileDialogAnswer answer{QString()};
        ui().attachButton->click();
        EXPECT_EQ(answer.openedIn, QFileInfo(note).absolutePath());
    }
    EXPECT_FALSE(pane->attachFile(QString()));
    EXPECT_EQ(attached(), QStringList{note});
    EXPECT_EQ(sheets.texts.size(), 2);
}

// A file that is no picture shows in the input with its name under an icon
// marked with its type, not as a blank page.
TEST_F(ChatComposerTest, AFileThatIsNoPictureShowsItsTypeAndName)
{
    const QString path = sparseFile(QStringLiteral("discharge summary.pdf"), 64);
    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("please co-sign"));
    ASSERT_TRUE(pane->attachFile(path));
    const QString src = QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
    // Converted to a format with an alpha channel and known pixel layout, because the loop further
    // down looks at single pixels and their opacity.
    const QImage preview = ui().textEdit->document()
                               ->resource(QTextDocument::ImageResource, QUrl(src))
                               .value<QPixmap>()
                               .toImage()
                               .convertToFormat(QImage::Format_ARGB32);
    ASSERT_FALSE(preview.isNull());
    const QFontMetrics metrics(QApplication::font());
    // As wide as the name, shortened in its middle to twice the picture's
    // width, and a line taller than the icon.
    const QString name = DisplayText::elided(QFileInfo(path).fileName(), metrics, 2 * 74, Qt::ElideMiddle);
    // Guards the expected value itself: shortening in the middle has to leave the file's ending
    // readable. The limit is 2 * 74 = 148 pixels, so whether this name is shortened at all depends
    // on the application font.
    EXPECT_TRUE(name.endsWith(QStringLiteral(".pdf")));
    // Never narrower than the icon: a very short name still gives 48 pixels. The height is the 48
    // of the icon, a gap of 4 and one line of text, so the name begins at row 52.
    EXPECT_EQ(preview.width(), std::max(48, metrics.horizontalAdvance(name)));
    EXPECT_EQ(preview.height(), 48 + 4 + metrics.height());
    int badge = 0;
    int text = 0;
    for (int y = 0; y < preview.height(); ++y) {
        for (int x = 0; x < preview.width(); ++x) {
            // fromRgba keeps the alpha value, which building a QColor straight from the pixel
            // would drop. Without it a transparent pixel would pass for solid black and be counted
            // as text.
            const QColor colour = QColor::fromRgba(preview.pixel(x, y));
            // The rows are split as the preview is laid out: 0 to 47 are the icon, from 52 on
            // comes the name, and the four rows of the gap count for neither. The badge needs the
            // exact colour, so its blended edges are left out; text counts when it is more than
            // half opaque and dark. Both totals are therefore compared only with a lower bound.
            if (y < 48 && colour == QColor(0x00, 0x69, 0xA6))
                ++badge;
            else if (y >= 52 && colour.alpha() > 128 && colour.lightness() < 128)
                ++text;
        }
    }
    EXPECT_GT(badge, 100); // the "PDF" mark on the icon
    EXPECT_GT(text, 50); // the name under it
}

// While a group chat is created the page shows the message alone, with its
// file; when the chat cannot be made, the text and the file come back.
TEST_F(ChatComposerTest, TheMessageWaitingForAGroupChatShowsItsFileAndComesBackWhole)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(
        user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")), db()));
    const QString path = sparseFile(QStringLiteral("care plan.pdf"), 64);
    // Two recipients in a new conversation make it a group chat, which has to be created before
    // the message can go out. That puts the pane into the waiting state the next checks look at.
    pane->startNewConversation();
    ASSERT_TRUE(pane->addContact(QStringLiteral("B2")));
    ASSERT_TRUE(pane->addContact(QStringLiteral("C3")));
    ui().textEdit->setPlainText(QStringLiteral("Plan for both"));
    ASSERT_TRUE(pane->attachFile(path));
    SheetRecorder sheets;
    pane->sendMessage();

    // The pane is turned off for as long as the request is pending. These checks stand before the
    // wait, because the wait runs the event loop, and there the failure arrives and undoes this
    // state.
    EXPECT_FALSE(pane->isEnabled());
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral(" "));
    ASSERT_EQ(pane->messageModel()->rowCount(), 1);
    // Points at the waiting message in the model. The row is gone once the request has failed, so
    // the pointer must not be used after the wait.
    const core::connect::ChatMessage* waiting = pane->messageModel()->at(0);
    EXPECT_EQ(waiting->text, QStringLiteral("Plan for both"));
    ASSERT_EQ(waiting->attachments().size(), 1u);
    EXPECT_EQ(waiting->attachments().front()->fileName, QStringLiteral("care plan.pdf"));
    EXPECT_EQ(waiting->attachments().front()->originalPath, path);

    // This engine has no service to create chats with: the request fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isEnabled(); }, 10000));
    EXPECT_TRUE(ui().textEdit->toPlainText().contains(QStringLiteral("Plan for both")))
        << ui().textEdit->toPlainText().toStdString();
    QString html = ui().textEdit->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{path});
    EXPECT_EQ(pane->messageModel()->rowCount(), 0);
}

// A one-to-one conversation made a group chat by editing its participants
// carries no message: what the user is typing stays, and the conversation
// stays shown, when the chat cannot be made.
TEST_F(ChatComposerTest, AGroupChatMadeByEditingKeepsTheTypedTextAndThePage)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(
        user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole")), db()));
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    ui().textEdit->setPlainText(QStringLiteral("Morning round at 8"));
    // Sends a message first so that the page has a row to lose. The draft is typed only
    // afterwards, because a send empties the input.
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 1);
    const int shownRows = pane->messageModel()->rowCount();
    ASSERT_GT(shownRows, 0);
    ui().textEdit->setPlainText(QStringLiteral("Draft: potassium to recheck at 6"));
    pane->editParticipantsAndTopic(false);
    ui().participantsEdit->addContact(
        KivoContact(KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("C3"), db())));
    SheetRecorder sheets;
    sheets.extra = true; // "Modify Existing"
    ASSERT_TRUE(pane->onDoneEditParticipantsClicked());
    // Shows that the request is really under way. If the pane had never been turned off, the wait
    // below would succeed at once and the checks after it would prove nothing.
    ASSERT_FALSE(pane->isEnabled());

    // This engine has no service to create chats with: the request fails.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->isEnabled(); }, 10000));
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Draft: potassium to recheck at 6"));
    EXPECT_EQ(pane->messageModel()->rowCount(), shownRows);
    // Still one, which is the message sent at the start: the draft was not sent along with the
    // attempt to make the group chat.
    EXPECT_EQ(sent.count(), 1);
}

TEST_F(ChatComposerTest, ADroppedFileUrlBecomesTheAttachment)
{
    const QString path = sparseFile(QStringLiteral("drop me.txt"), 5);
    QMimeData mime;
    mime.setUrls({QUrl(QStringLiteral("file://") + QUrl::toPercentEncoding(path, "/"))});
    ASSERT_TRUE(mime.urls().first().toString().startsWith(QStringLiteral("file:///")));
    // Straight to the pane's handlers: offscreen there is no drag manager to
    // route a drop through the application.
    QObject* target = pane.get();
    // event() is protected in QWidget but public in QObject, which is why the pane is addressed
    // through a QObject pointer. The enter comes before the drop, as in a real drag, where a drop
    // follows only an accepted enter.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    target->event(&enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    target->event(&drop);
    EXPECT_TRUE(drop.isAccepted());
    QString html = ui().textEdit->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{path});
}

TEST_F(ChatComposerTest, LargeGroupsAskOnceAndEmptyGroupsRefuse)
{
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G0"), QStringLiteral("Nobody")));
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G10"), QStringLiteral("Ten")));
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G11"), QStringLiteral("Eleven")));
    // Members M0 to M9 join G10 and M0 to M10 join G11, so the groups sit on either side of the
    // limit: ten recipients pass silently, eleven raise the question. G0 gets no members.
    for (int i = 0; i < 11; ++i) {
        const QString member = QStringLiteral("M%1").arg(i);
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(member, QStringLiteral("Member"), member), db()));
        if (i < 10)
            sql(QStringLiteral("INSERT INTO user_group (group_kivo_id, user_kivo_id) VALUES ('G10', ?)"),
                {member});
        sql(QStringLiteral("INSERT INTO user_group (group_kivo_id, user_kivo_id) VALUES ('G11', ?)"), {member});
    }
    SheetRecorder sheets;
    EXPECT_FALSE(pane->showSendingToGroupWarnings(QStringLiteral("G0")));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Cannot send to an empty group")});
    sheets.texts.clear();
    EXPECT_TRUE(pane->showSendingToGroupWarnings(QStringLiteral("G10")));
    EXPECT_TRUE(sheets.texts.isEmpty());
    // With \"Yes\" given once, the second call for the same group has to return true without
    // asking. Two calls and a single recorded text are what proves it.
    sheets.answer = true;
    EXPECT_TRUE(pane->showSendingToGroupWarnings(QStringLiteral("G11")));
    EXPECT_TRUE(pane->showSendingToGroupWarnings(QStringLiteral("G11")));
    EXPECT_EQ(sheets.texts,
              QStringList{QStringLiteral("You are about to send a message to a group with 11 recipients. Are you sure?")});

    // An on-call group with members but nobody on the current shift refuses.
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("OC"), QStringLiteral("Night cover"), KivoGroup::OnCall));
    sql(QStringLiteral("INSERT INTO user_group (group_kivo_id, user_kivo_id) VALUES ('OC', 'M1')"));
    sheets.texts.clear();
    EXPECT_FALSE(pane->showSendingToGroupWarnings(QStringLiteral("OC")));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral(
                                "This On Call group has no active members at the moment. Cannot send the message")});
}

TEST_F(ChatComposerTest, ThePlaceholderAndTheSendKeyFollowTheSettingWhileThePaneIsOpen)
{
    // The settings front exists before the pane is attached, as in the program.
    Settings settings;
    // Replaces the fixture's pane with one made while the settings object exists. The new pane
    // knows nothing of the engine, so it has to be attached again before a conversation is opened.
    pane = std::make_unique<ChatWidget>();
    pane->setRiruDodevar(engine.get());
    pane->openConversation(conversationId);
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Type a message here. Hold Shift key and press Enter to send"));

    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnEnter));
    EXPECT_EQ(ui().textEdit->placeholderText(), QStringLiteral("Type a message here. Press Enter to send"));
    ui().asapCheckBox->setChecked(true);
    EXPECT_EQ(ui().textEdit->placeholderText(), QStringLiteral("Type an asap message here. Press Enter to send"));
    ui().textEdit->setFocus();
    QTest::keyClicks(ui().textEdit, QStringLiteral("two"));
    // Under SendOnEnter the roles of the keys are swapped: Shift with Return now breaks the line,
    // and the message has to carry that break as \\n. The send itself uses Key_Enter, the key of
    // the number pad, so both Enter keys are covered.
    QTest::keyClick(ui().textEdit, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(ui().textEdit, QStringLiteral("lines"));
    EXPECT_EQ(sent.count(), 0);
    QTest::keyClick(ui().textEdit, Qt::Key_Enter);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.first().first().value<core::connect::ChatMessage>().text, QStringLiteral("two\nlines"));

    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnShiftEnter));
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Type a message here. Hold Shift key and press Enter to send"));
    QTest::keyClicks(ui().textEdit, QStringLiteral("x"));
    // Back under SendOnShiftEnter a plain Return must not send, so the count stays at 1 until the
    // same key is pressed with Shift.
    QTest::keyClick(ui().textEdit, Qt::Key_Return);
    EXPECT_EQ(sent.count(), 1);
    QTest::keyClick(ui().textEdit, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(sent.count(), 2);

    // A composer turned off keeps its reason whatever the key becomes.
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    // Bob's record was changed in the database only. Closing and opening the conversation makes
    // the pane look at it again.
    pane->closeConversation();
    pane->openConversation(conversationId);
    const QString reason = ui().textEdit->placeholderText();
    ASSERT_TRUE(reason.startsWith(QStringLiteral("Cannot send a message"))) << reason.toStdString();
    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnEnter));
    EXPECT_EQ(ui().textEdit->placeholderText(), reason);
    // Puts back the option the test began with, since other tests in this file send with Shift and
    // Return.
    EXPECT_TRUE(ChatWidget::setSendKeyOption(ChatWidget::SendOnShiftEnter));
}

// An away recipient who forwards to someone else: the question is asked once
// per conversation; "No" sends as typed, "Yes" moves the message, its subject
// and its boxes to a new conversation with the target and sends nothing.
TEST_F(ChatComposerTest, AnAwayRecipientsForwardingTargetIsOfferedOnce)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("C3"), SipContact::User));
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(
        user(QStringLiteral("C3"), QStringLiteral("Carol"), QStringLiteral("Cole <b>&</b>")), db()));
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.presenceStatus = KivoUser::Away;
    bob.forwardingKivoId = QStringLiteral("C3");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    // Names are shown as last name, then first name. Carol's last name contains markup, and the
    // question has to carry it as it stands, without escaping or dropping anything.
    const QString question =
        QStringLiteral("Baker, Bob has set message forwarding to Cole <b>&</b>, "
                       "Carol, would you like to send a message to Cole <b>&</b>, "
                       "Carol?");
    SheetRecorder sheets;
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);

    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("to Bob"));
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.last().first().value<core::connect::ChatMessage>().toUserId, QStringLiteral("B2"));
    EXPECT_EQ(sheets.texts, QStringList{question});
    ui().textEdit->setPlainText(QStringLiteral("to Bob again"));
    // The first \"No\" holds while the conversation stays open: the second message goes to Bob and
    // the number of recorded questions does not change.
    pane->sendMessage();
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(sheets.texts.size(), 1);

    // Opened again, the conversation asks again.
    pane->closeConversation();
    pane->openConversation(conversationId);
    sheets.answer = true;
    ui().urgentCheckBox->setChecked(true);
    ui().textEdit->setPlainText(QStringLiteral("Bed 4 <labs> & vitals"));
    pane->sendMessage();
    // \"Yes\" sends nothing yet. The pane now shows a conversation with id 0, that is one not
    // stored so far, with Carol as its only recipient and the old subject behind \"FWD: \", so
    // that the user can still look at the message before sending it.
    EXPECT_EQ(sent.count(), 2);
    EXPECT_EQ(sheets.texts, (QStringList{question, question}));
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("C3")});
    EXPECT_EQ(pane->currentConversation().id, 0);
    EXPECT_EQ(ui().subjectLineEdit->text(), QStringLiteral("FWD: Rounds"));
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Bed 4 <labs> & vitals"));
    EXPECT_TRUE(ui().urgentCheckBox->isChecked());
    // The test checked only the urgent box. The acknowledgement box is on as well, in line with
    // urgent messages requiring one.
    EXPECT_TRUE(ui().requireAcknowledgementcheckBox->isChecked());

    // This second send is the one that delivers. Carol forwards to nobody, so no further question
    // comes and the total stays at two.
    pane->sendMessage();
    ASSERT_EQ(sent.count(), 3);
    const auto forwarded = sent.last().first().value<core::connect::ChatMessage>();
    EXPECT_EQ(forwarded.toUserId, QStringLiteral("C3"));
    EXPECT_EQ(forwarded.text, QStringLiteral("Bed 4 <labs> & vitals"));
    EXPECT_EQ(int(forwarded.priority), int(core::connect::ChatMessage::Urgent));
    EXPECT_NE(forwarded.conversationId, conversationId);
    EXPECT_EQ(pane->currentConversation().subject, QStringLiteral("FWD: Rounds"));
    EXPECT_EQ(sheets.texts.size(), 2);
}

// The forwarding question closed by a lock, logout or quit is no "No": the
// message stays in the composer, unsent, and the next send asks again.
TEST_F(ChatComposerTest, AForwardingQuestionClosedByAnEndingSendsNothingAndKeepsTheDraft)
{
    ASSERT_NO_FATAL_FAILURE(bobAwayForwardingToCarol());
    SheetRecorder sheets;
    sheets.ending = true;
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);

    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("Bed 4 needs you"));
    pane->sendMessage();
    EXPECT_EQ(sheets.texts.size(), 1);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("Bed 4 needs you"));
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("B2")});

    // Unlike after a \"No\", the question comes a second time, because a closed question was never
    // answered. This time the recorder gives its usual \"No\", and the kept message goes to Bob.
    sheets.ending = false;
    pane->sendMessage();
    EXPECT_EQ(sheets.texts.size(), 2);
    ASSERT_EQ(sent.count(), 1);
    EXPECT_EQ(sent.last().first().value<core::connect::ChatMessage>().toUserId, QStringLiteral("B2"));
}

// "Yes" moves the attachment too, shown by its preview, not by the file.
TEST_F(ChatComposerTest, AMessageMovedToTheForwardingTargetKeepsItsAttachmentPreview)
{
    ASSERT_NO_FATAL_FAILURE(bobAwayForwardingToCarol());
    const QString scan = files.filePath(QStringLiteral("wound photo.png"));
    QImage picture(300, 150, QImage::Format_RGB32);
    picture.fill(Qt::darkGray);
    ASSERT_TRUE(picture.save(scan));
    const QUrl src(QUrl::fromLocalFile(scan).toString(QUrl::FullyEncoded));
    // Asks the document afresh on every call, since the move to the new conversation may refill
    // the input. A lost preview cannot pass: a missing pixmap has size 0 x 0 and the picture
    // loaded from disk would be 300 x 150, not 74 x 37.
    const auto previewSize = [&] {
        return ui().textEdit->document()->resource(QTextDocument::ImageResource, src).value<QPixmap>().size();
    };
    SheetRecorder sheets;
    sheets.answer = true;
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);

    pane->openConversation(conversationId);
    ui().textEdit->setPlainText(QStringLiteral("Dressing changed"));
    // Setting the text leaves the cursor at its start. Moving it to the end puts the attachment
    // behind the words, which the startsWith check at the end depends on.
    ui().textEdit->moveCursor(QTextCursor::End);
    ASSERT_TRUE(pane->attachFile(scan));
    ASSERT_EQ(previewSize(), QSize(74, 37));
    pane->sendMessage();
    ASSERT_EQ(sheets.texts.size(), 1);
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("C3")});
    QString html = ui().textEdit->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{scan});
    EXPECT_EQ(previewSize(), QSize(74, 37));
    EXPECT_TRUE(ui().textEdit->toPlainText().startsWith(QStringLiteral("Dressing changed")));
}

TEST_F(ChatComposerTest, TheForwardingQuestionNamesAnUnknownTargetAndSkipsTheUser)
{
    // An empty question means no sheet may appear. Nobody is stored under ZZ9, so that target is
    // named by its id. In every row the message still goes out once, because the recorder answers
    // \"No\" where it is asked.
    const struct
    {
        KivoUser::PresenceStatus presence;
        const char* forwardingId;
        QString question;
    } cases[] = {
        {KivoUser::Away, "ZZ9",
         QStringLiteral(
             "Baker, Bob has set message forwarding to unknown contact (ZZ9), would you like to "
             "send a message to unknown contact (ZZ9)?")},
        {KivoUser::Away, "ME", QString()},
        {KivoUser::Online, "ZZ9", QString()},
        {KivoUser::Away, "", QString()},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
        bob.presenceStatus = c.presence;
        bob.forwardingKivoId = QLatin1String(c.forwardingId);
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
        // A new recorder and spy for every row, so the expected numbers do not add up across rows.
        SheetRecorder sheets;
        QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
        // The question comes once per opening of a conversation. Without closing and reopening,
        // the silence of the later rows could simply be the result of the question in the first
        // row.
        pane->closeConversation();
        pane->openConversation(conversationId);
        ui().textEdit->setPlainText(QStringLiteral("note"));
        pane->sendMessage();
        EXPECT_EQ(sent.count(), 1);
        EXPECT_EQ(sheets.texts, c.question.isEmpty() ? QStringList() : QStringList{c.question});
    }
}

// A pager reaches one person: a contact or a group dropped on a pager
// conversation makes a conversation that is no pager conversation.
TEST_F(ChatComposerTest, ARecipientDroppedOnAPagerConversationEndsPagerMode)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("P7"), SipContact::User));
    KivoUser pager = user(QStringLiteral("P7"), QStringLiteral("Pat"), QStringLiteral("Pager"));
    pager.isPagerOnlyUser = true;
    pager.pagerInfo = QStringLiteral("sip:5551234@pager.example.test");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, db()));
    const int paged = conversation(QStringLiteral("P7"), QStringLiteral("Page"), 5000);
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Ward 4")));
    // Plays a whole drag of one recipient onto the pane: the data format says whether the id is a
    // contact or a group. The return value tells whether the drop event was accepted, not whether
    // the recipients changed; the rows where nothing is added expect true as well.
    const auto drop = [this](const QString& format, const QByteArray& id) {
        QMimeData data;
        data.setData(format, id);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &enter);
        QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pane.get(), &dropped);
        return dropped.isAccepted();
    };
    const struct
    {
        const char* format;
        QByteArray id;
        bool pagerAfter;
    } cases[] = {
        {"application/contact", "P7", true},     // already the recipient
        {"application/contact", "NOBODY", true}, // refused
        {"application/group", "G404", true},     // not stored here
        {"application/contact", "B2", false},    {"application/group", "G1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        // Every row starts again from the stored pager conversation, because a successful drop
        // leaves the pane in a different one. The fatal check makes sure the row really begins in
        // pager mode.
        pane->openConversation(paged);
        ASSERT_TRUE(pane->isPagerMode());
        EXPECT_TRUE(drop(QLatin1String(c.format), c.id));
        EXPECT_EQ(pane->isPagerMode(), c.pagerAfter);
        // The visible signs of pager mode have to change together with it: the character limit,
        // the hidden urgent box and the hidden attach button. One that lagged behind would leave
        // an ordinary conversation with a pager's restrictions.
        EXPECT_EQ(pane->charLimit() > 0, c.pagerAfter);
        EXPECT_EQ(ui().urgentCheckBox->isHidden(), c.pagerAfter);
        EXPECT_EQ(ui().attachButton->isHidden(), c.pagerAfter);
    }
    // With the contact added the message no longer goes as a page.
    pane->openConversation(paged);
    ASSERT_TRUE(drop(QStringLiteral("application/contact"), "B2"));
    ui().textEdit->setPlainText(QString(300, QLatin1Char('x')));
    EXPECT_EQ(ui().textEdit->toPlainText().size(), 300);
}

TEST_F(ChatComposerTest, TheGroupRule)
{
    // The order of precedence can be read off the rows. A deleted group is refused even with both
    // rights, and so is a group with an empty id. Type 3 needs no right at all. Type 0 needs at
    // least one of canBroadcast and canMessage, and either is enough.
    const struct
    {
        const char* kivoId;
        int type;
        bool deleted, canBroadcast, canMessage, allowed;
    } cases[] = {
        {"G1", 3, false, false, false, true},  {"G1", 3, true, true, true, false},
        {"G1", 0, false, false, false, false}, {"G1", 0, false, true, false, true},
        {"G1", 0, false, false, true, true},   {"G1", 0, true, true, true, false},
        {"", 0, false, true, true, false},
    };
    int row = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(row++);
        KivoGroup g;
        g.kivoId = QLatin1String(c.kivoId);
        g.deleted = c.deleted;
        g.canBroadcast = c.canBroadcast;
        g.canMessage = c.canMessage;
        EXPECT_EQ(pane->canCommunicateWithGroup(g, Conversation::BroadcastType(c.type)), c.allowed);
    }
}

TEST_F(ChatComposerTest, RecipientChecksWarnInAStableOrderAndKeepTheTypedText)
{
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(myId, QStringLiteral("Me"), QStringLiteral("Myself")), db()));
    for (const char* id : {"D1", "D2"}) {
        ASSERT_NO_FATAL_FAILURE(contact(QLatin1String(id), SipContact::User));
        KivoUser gone = user(QLatin1String(id), QStringLiteral("Gone"),
                             QStringLiteral("<b>%1</b>").arg(QLatin1String(id)));
        gone.accountStatus = KivoUser::Deleted;
        ASSERT_TRUE(KivoUserDao::insertOrUpdate(gone, db()));
    }
    SheetRecorder sheets;
    // The user's own id alone is refused with a warning, but next to another recipient it is
    // ignored. The single recorded text after both calls shows that the second one raised nothing.
    EXPECT_FALSE(pane->verifyRecipientsAreAllowed({myId}));
    EXPECT_TRUE(pane->verifyRecipientsAreAllowed({myId, QStringLiteral("B2")}));
    EXPECT_EQ(sheets.texts, QStringList{QStringLiteral("Cannot send message to yourself")});
    sheets.texts.clear();
    // D2 is given first, yet the warning has to name D1 every time, so it must not depend on the
    // order of the ids. Only one of the two deleted contacts is reported per call, which gives
    // three texts for three calls.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(pane->verifyRecipientsAreAllowed({QStringLiteral("D2"), QStringLiteral("D1")}));
    ASSERT_EQ(sheets.texts.size(), 3);
    // The name holds markup and is shown as the text it is.
    for (const QString& text : qAsConst(sheets.texts))
        EXPECT_EQ(text, QStringLiteral(
                            "Cannot send message: the recipient (<b>D1</b>, Gone) is no "
                            "longer a contact.\nPlease remove that person from the conversation before "
                            "you attempt to send new messages."));

    // A refused send leaves the conversation and the typed text.
    pane->openConversation(conversationId);
    pane->addContact(QStringLiteral("D1"));
    ui().textEdit->setPlainText(QStringLiteral("still here"));
    QSignalSpy sent(pane.get(), &ChatWidget::chatMessageSent);
    pane->sendMessage();
    EXPECT_EQ(sent.count(), 0);
    EXPECT_EQ(pane->currentConversation().id, conversationId);
    EXPECT_EQ(ui().textEdit->toPlainText(), QStringLiteral("still here"));
}

TEST_F(ChatComposerTest, AGroupThatMayNotBeWrittenToTurnsTheComposerOffUntilItMay)
{
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G5"), QStringLiteral("Night <b>shift</b>")));
    const int groupConversation = conversation(QStringLiteral("G5"), QStringLiteral("Nights"), 3000);
    pane->openConversation(groupConversation);
    EXPECT_FALSE(ui().textEdit->isEnabled());
    // isVisibleTo asks whether the button would show if the pane did. isVisible would be false for
    // every child as long as the pane itself is not on screen, and the check would pass for the
    // wrong reason.
    EXPECT_FALSE(ui().sendButton->isVisibleTo(pane.get()));
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Cannot send a message: you are no longer allowed to communicate with this group "
                             "(Night <b>shift</b>)"));

    // The stored record is read back and changed in one field, so that writing it does not reset
    // the group's other values. It is written before the news is delivered, because the call below
    // carries the group's id but not its rights.
    KivoGroup g = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G5"), db());
    g.canMessage = true;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
    QMetaObject::invokeMethod(pane.get(), "onGetGroupInfoFinished", Q_ARG(QString, QStringLiteral("G5")),
                              Q_ARG(int, 0));
    EXPECT_TRUE(ui().textEdit->isEnabled());
    EXPECT_TRUE(ui().sendButton->isVisibleTo(pane.get()));
    EXPECT_TRUE(ui().textEdit->placeholderText().startsWith(QStringLiteral("Type a message here.")));

    // News about another group changes nothing.
    g.canMessage = false;
    // The open group G5 is now stored as closed again, while the news names G6. If the pane
    // reacted to news about any group by reading its own group again, the composer would turn off
    // here.
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(g, db()));
    QMetaObject::invokeMethod(pane.get(), "onGetGroupInfoFinished", Q_ARG(QString, QStringLiteral("G6")),
                              Q_ARG(int, 0));
    EXPECT_TRUE(ui().textEdit->isEnabled());
}

TEST_F(ChatComposerTest, ADeletedUserTurnsTheComposerOffAndOnlyAStoredActiveRecordTurnsItOn)
{
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    pane->openConversation(conversationId);
    EXPECT_FALSE(ui().textEdit->isEnabled());
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Cannot send a message: the recipient (") + bob.displayName() +
                  QStringLiteral(") is no longer a contact"));

    // Announced but still stored as deleted: stays off.
    QMetaObject::invokeMethod(pane.get(), "onUsersAdded", Q_ARG(QList<KivoUser>, {bob}));
    EXPECT_FALSE(ui().textEdit->isEnabled());
    bob.accountStatus = KivoUser::Active;
    // The record is stored before it is announced, since the call just before showed that an
    // announcement alone does not turn the composer on.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    QMetaObject::invokeMethod(pane.get(), "onUsersAdded", Q_ARG(QList<KivoUser>, {bob}));
    EXPECT_TRUE(ui().textEdit->isEnabled());
    // Removal works by id alone: Bob's record is still stored as active, and the composer has to
    // turn off all the same. The conversation has only Bob as its other side, so it does not count
    // as a multiparty one he has left.
    QMetaObject::invokeMethod(pane.get(), "onUsersRemoved", Q_ARG(QList<QString>, {QStringLiteral("B2")}));
    EXPECT_FALSE(ui().textEdit->isEnabled());
    EXPECT_FALSE(pane->isMultipartyAndUserNoLongerParticipant(QStringLiteral("B2")));
}

// A conversation whose composer is off for a removed contact takes no file;
// a group dropped on it makes a conversation with the group, which may be
// written to.
TEST_F(ChatComposerTest, ARecipientDroppedOnATurnedOffComposerMakesItWritable)
{
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G1"), QStringLiteral("Ward 4")));
    KivoGroup ward = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, QStringLiteral("G1"), db());
    // The group needs this right, or the composer would stay off after the drop for a different
    // reason: a group that may not be written to.
    ward.canMessage = true;
    ASSERT_TRUE(KivoGroupDao::insertOrUpdate(ward, db()));
    pane->openConversation(conversationId);
    ASSERT_FALSE(ui().textEdit->isEnabled());

    // A file is refused as the turned-off attach button would refuse it.
    QMimeData file;
    file.setUrls({QUrl::fromLocalFile(sparseFile(QStringLiteral("orders.pdf"), 4))});
    QDragEnterEvent fileEnter(QPoint(10, 10), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &fileEnter);
    EXPECT_FALSE(fileEnter.isAccepted());
    QDropEvent fileDrop(QPointF(10, 10), Qt::CopyAction, &file, Qt::LeftButton, Qt::NoModifier);
    // In a real drag no drop would follow a refused enter. The event is handed straight to the
    // pane to check that the drop handler turns the file away by itself.
    static_cast<QObject*>(pane.get())->event(&fileDrop);
    EXPECT_FALSE(pane->hasAttachmentInTextEdit());

    QMimeData data;
    data.setData(QStringLiteral("application/group"), "G1");
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(pane.get(), &dropped);
    // The deleted contact must not be carried over: the new conversation has the group as its only
    // recipient, and that is what makes it writable.
    ASSERT_EQ(pane->selectedContactIds(), QSet<QString>{QStringLiteral("G1")});
    EXPECT_TRUE(ui().textEdit->isEnabled());
    EXPECT_EQ(ui().textEdit->placeholderText(),
              QStringLiteral("Type a message here. Hold Shift key and press Enter to send"));
}

// The reason a composer is off belongs to its conversation: a new
// conversation begun from there, or from a closed group's, can be written in.
TEST_F(ChatComposerTest, ANewConversationAfterOneThatMayNotBeWrittenToIsWritable)
{
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.accountStatus = KivoUser::Deleted;
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    ASSERT_NO_FATAL_FAILURE(group(QStringLiteral("G5"), QStringLiteral("Nights")));
    const int groupConversation = conversation(QStringLiteral("G5"), QStringLiteral("Nights"), 3000);
    // Covers both causes of a turned-off composer, a deleted contact and a group without the right
    // to message. The second pass also starts from the writable conversation the first one left,
    // so it shows the composer going off again and coming back.
    for (const int shown : {conversationId, groupConversation}) {
        SCOPED_TRACE(shown);
        pane->openConversation(shown);
        ASSERT_FALSE(ui().textEdit->isEnabled());
        pane->startNewConversation();
        EXPECT_TRUE(ui().textEdit->isEnabled());
        EXPECT_TRUE(ui().sendButton->isVisibleTo(pane.get()));
        EXPECT_TRUE(ui().attachButton->isEnabled());
        EXPECT_EQ(ui().textEdit->placeholderText(),
                  QStringLiteral("Type a message here. Hold Shift key and press Enter to send"));
    }
}

// A pager conversation holds the input to the pager's length, typed and
// pasted alike, and takes no files; back in an ordinary conversation the
// input is free again and pasted or dropped files are attached.
TEST_F(ChatComposerTest, APagerConversationHoldsTheInputToItsLimitAndTakesNoFiles)
{
    ASSERT_NO_FATAL_FAILURE(contact(QStringLiteral("P7"), SipContact::User));
    KivoUser pager = user(QStringLiteral("P7"), QStringLiteral("Pat"), QStringLiteral("Pager"));
    pager.isPagerOnlyUser = true;
    pager.pagerInfo = QStringLiteral("smtp:5551234@pager.example.test");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(pager, db()));
    const int paged = conversation(QStringLiteral("P7"), QStringLiteral("Page"), 5000);
    SpellTextEdit* input = ui().textEdit;
    int beeps = 0;
    // Replaces the sound with a counter, so the test can tell how often the user is warned.
    input->setBeep([&beeps] { ++beeps; });
    QSignalSpy dropped(input, &SpellTextEdit::fileDropped);

    pane->openConversation(paged);
    ASSERT_TRUE(pane->isPagerMode());
    EXPECT_EQ(input->maxLength(), 160);
    EXPECT_FALSE(input->attachmentsEnabled());
    EXPECT_EQ(ui().charLimitLabel->text(), QStringLiteral("Characters left: 160"));

    // The 300 characters are cut to the 160 that fit instead of being refused as a whole, and the
    // paste beeps once, not once per lost character. A key typed into the full input changes
    // nothing and beeps again. One Backspace leaves 159 characters, so one is left.
    QApplication::clipboard()->setText(QString(300, QLatin1Char('x')));
    input->paste();
    EXPECT_EQ(input->toPlainText(), QString(160, QLatin1Char('x')));
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(ui().charLimitLabel->text().contains(QStringLiteral("Character limit reached")));
    QTest::keyClick(input, Qt::Key_Y);
    EXPECT_EQ(input->toPlainText().size(), 160);
    EXPECT_EQ(beeps, 2);
    QTest::keyClick(input, Qt::Key_Backspace);
    EXPECT_EQ(ui().charLimitLabel->text(), QStringLiteral("Characters left: 1"));

    QImage picture(20, 20, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QApplication::clipboard()->setImage(picture);
    input->paste();
    // The clipboard takes ownership of the object in setMimeData, so it is not deleted here. The
    // name hides the fixture's directory of the same name for the rest of the test, and the
    // picture further down is saved in a folder of its own.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/scan.pdf"))});
    QApplication::clipboard()->setMimeData(files);
    input->paste();
    // Neither the image nor the file may get through: no fileDropped is emitted, and the text
    // keeps the 159 characters it had after the Backspace.
    EXPECT_EQ(dropped.size(), 0);
    EXPECT_EQ(input->toPlainText().size(), 159);

    // An ordinary conversation: a pasted file becomes the attachment.
    pane->openConversation(conversationId);
    ASSERT_FALSE(pane->isPagerMode());
    // The same input widget serves both conversations, so the pager's limits have to be lifted
    // when an ordinary one is opened; -1 stands for no limit.
    EXPECT_EQ(input->maxLength(), -1);
    EXPECT_TRUE(input->attachmentsEnabled());
    QTemporaryDir folder;
    const QString scan = folder.filePath(QStringLiteral("scan.png"));
    ASSERT_TRUE(picture.save(scan));
    auto* file = new QMimeData;
    file->setUrls({QUrl::fromLocalFile(scan)});
    QApplication::clipboard()->setMimeData(file);
    input->paste();
    ASSERT_EQ(dropped.size(), 1);
    QString html = input->toHtml();
    EXPECT_EQ(ChatWidget::removeAttachmentsFromHtml(&html), QStringList{scan});
    // The clipboard is shared by the whole process, so the link to the picture is removed before
    // its temporary folder disappears and before another test pastes.
    QApplication::clipboard()->clear();
}

} // namespace
} // namespace kivo::test
