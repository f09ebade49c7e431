// The pane's page in QtWebKit, offscreen: what reaches the DOM, how it is kept
// in step, the script bridge, links, pages of earlier messages and search.

#include "ChatPaneFixture.h"
#include "EmojiFolder.h"
#include "EventLoopWait.h"
#include "HostileTexts.h"

#include "gui/connect/models/AvatarProvider.h"
#include "models/AttachmentSource.h"
#include "models/ChatMessageAttachment.h"
#include "ui/mainwindow/chat/ChatPageBridge.h"
#include "util/UiThread.h"
#include "util/picture/BoundedImageReader.h"
#include "util/picture/PictureCache.h"
#include "webclient/WebClient.h"

#include <QAction>
#include <QBuffer>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWebElement>

#include <atomic>

namespace kivo::test {
namespace {

// Records what QDesktopServices was asked to open, per scheme.
class UrlRecorder : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    // QDesktopServices finds this slot through the name given to setUrlHandler, so renaming it
    // means changing the "open" strings in the link test as well.
    void open(const QUrl& url) { opened.append(url); }
};

// The helpers query the page's main frame afresh on every call, so they see the DOM as it stands
// then. Elements and counts kept in a test across a redraw may no longer match the page.
class ChatPageTest : public ChatPaneFixture
{
protected:
    // Gives the value of the script's last expression as a QVariant. JavaScript's undefined
    // becomes an invalid QVariant, which is why the tests ask for `typeof` and compare strings.
    QVariant js(const QString& script) const
    {
        return ui().webView2->page()->mainFrame()->evaluateJavaScript(script);
    }
    // Zero both when nothing matches and when the page is empty, so a check for zero says more
    // next to one that finds something on the same page.
    int count(const QString& selector) const
    {
        return ui().webView2->page()->mainFrame()->findAllElements(selector).count();
    }
    // Without a match this is a null element, whose text and attributes read as empty strings.
    // Tests that wait for an attribute to go away must first make sure that the element exists.
    QWebElement element(const QString& selector) const
    {
        return ui().webView2->page()->mainFrame()->findFirstElement(selector);
    }
    // A failing image load fires its handler later: one of the test's own,
    // started after the page's, tells when theirs would have fired.
    bool imageLoadsOfThePageFailed() const
    {
        // The flag lives on the page's window and is not reset, so a second call on the same page
        // would not wait for a new failure.
        js(QStringLiteral("var probe = document.createElement('img');"
                          "probe.onerror = function() { window.probeFailed = 1; };"
                          "probe.src = 'z'; document.body.appendChild(probe);"));
        return processEventsUntil([&] { return js(QStringLiteral("window.probeFailed === 1")).toBool(); });
    }
    // An empty string here means there is no placeholder or that it has no text; count() tells the
    // two apart.
    QString placeholder() const
    {
        return element(QStringLiteral("#more-messages-placeholder")).toPlainText().trimmed();
    }
};

TEST_F(ChatPageTest, HostileNamesAndTextsRenderAsTextAndRunNothing)
{
    // Each piece of markup here and in the message would set window.pwned to its own number: 1
    // from the name, 2 from the script, 3 from the message's image. The value would tell which one
    // ran.
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(user(QStringLiteral("B2"),
                                                 QStringLiteral("<img src=x onerror=window.pwned=1>"),
                                                 QStringLiteral("<b>E</b>")),
                                            db()));
    addChat(QStringLiteral(
        "<script>window.pwned=2</script> ${status-footer} <img src=y onerror=window.pwned=3>"));
    pane->openConversation(conversationId);
    ASSERT_TRUE(imageLoadsOfThePageFailed());

    // The images are matched by the src the hostile texts give them, so the pictures that belong
    // to the page itself are not counted.
    EXPECT_EQ(count(QStringLiteral("#messages script")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages img[src=x]")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages img[src=y]")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages b")), 0);
    // The message contains "${status-footer}" as plain characters. An element of that class here
    // would mean the sender's text had been filled in like a part of the page.
    EXPECT_EQ(count(QStringLiteral("#messages .status-footer")), 0);
    EXPECT_EQ(js(QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
    // The sender line may hold more than this one name, so it is searched for the literal markup
    // and not compared as a whole.
    const QString sender = element(QStringLiteral("#messages .sender")).toPlainText();
    EXPECT_TRUE(sender.contains(QStringLiteral("<img src=x onerror=window.pwned=1>")))
        << sender.toStdString();
    EXPECT_EQ(shownTexts().value(0),
              QStringLiteral(
                  "<script>window.pwned=2</script> ${status-footer} <img src=y onerror=window.pwned=3>"));
}

// With emoticons on and a catalogue installed, markers in a received text
// become pictures or emoji, never the characters of markup: every text is
// shown as written and nothing of it runs.
TEST_F(ChatPageTest, MarkersOfMarkupCharactersStayTextAndRunNothing)
{
    // A named object lives until the end of the test and so covers the building of the page; an
    // unnamed temporary would be gone after its own statement.
    const InstalledEmoji emoji;
    const QStringList texts = hostileTexts();
    for (const QString& text : texts)
        addChat(text);
    pane->openConversation(conversationId);
    ASSERT_TRUE(imageLoadsOfThePageFailed());

    EXPECT_EQ(count(QStringLiteral("#messages .message-text img")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages img[src=x]")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages script")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages .message-text b")), 0);
    EXPECT_EQ(count(QStringLiteral("#messages .message-text i")), 0);
    EXPECT_EQ(js(QStringLiteral("typeof window.pwned")).toString(), QStringLiteral("undefined"));
    // Both lists are sorted, so the order on the page does not matter here, but a missing, doubled
    // or altered text still does. Opening shows one page of ten, as the test of five hundred
    // messages checks, so a longer list would need earlier pages loaded first.
    QStringList shown = shownTexts();
    QStringList expected = texts;
    shown.sort();
    expected.sort();
    EXPECT_EQ(shown, expected);
}

// The pane's view, page and frame go with the pane: what the leak check finds
// of WebKit at exit is the library's own (scripts/asan-lsan.supp).
TEST_F(ChatPageTest, ClosingThePaneFreesItsViewPageAndFrame)
{
    addChat(QStringLiteral("hello"));
    pane->openConversation(conversationId);
    // A QPointer turns null when its object is destroyed, so these must be taken while the pane
    // still exists.
    const QPointer<QWebView> view(ui().webView2);
    const QPointer<QWebPage> page(view->page());
    const QPointer<QWebFrame> frame(page->mainFrame());
    // Were one of them null from the start, the checks after the reset would pass without showing
    // anything.
    ASSERT_TRUE(view && page && frame);
    pane.reset();
    // Objects released with deleteLater() go when their DeferredDelete event is handled. No event
    // loop runs at this point, so the events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(view.isNull());
    EXPECT_TRUE(page.isNull());
    EXPECT_TRUE(frame.isNull());
}

TEST_F(ChatPageTest, ThePageReachesOnlyTheBridgesTwoCalls)
{
    addChat(QStringLiteral("hello"));
    pane->openConversation(conversationId);
    // In the page's scripts, chatWidget is the bridge and not the pane itself. Asking for the type
    // shows what is reachable without calling it.
    EXPECT_EQ(js(QStringLiteral("typeof chatWidget.onMessageContextMenuRequested")).toString(),
              QStringLiteral("function"));
    EXPECT_EQ(js(QStringLiteral("typeof chatWidget.javaScriptLog")).toString(), QStringLiteral("function"));
    // The loop variable hides the fixture's pane inside the loop; here it is the name of a method
    // that scripts must not find.
    for (const char* pane : {"openConversation", "closeConversation", "sendMessage", "setHighlightPattern",
                             "onLinkClicked", "loadPreviousMessages"})
        EXPECT_EQ(js(QStringLiteral("typeof chatWidget.%1").arg(QLatin1String(pane))).toString(),
                  QStringLiteral("undefined"))
            << pane;

    // A right click on a bubble names its message.
    QSignalSpy menu(pane.get(), &ChatWidget::messageContextMenuRequested);
    const QString uuid = pane->messageModel()->at(0)->metadata.uuid;
    // The first true lets the event bubble, so a handler on an element around the text gets it
    // too, and button 2 is the right one. dispatchEvent() returns after the handlers have run, so
    // the signal can be counted straight away.
    js(QStringLiteral(
        "var e = document.createEvent('MouseEvents'); e.initMouseEvent('contextmenu', true, true, "
        "window, 0, 0, 0, 0, 0, false, false, false, false, 2, null);"
        "document.querySelector('#messages .message-text').dispatchEvent(e);"));
    ASSERT_EQ(menu.count(), 1);
    EXPECT_EQ(menu.at(0).at(0).toString(), uuid);
    // Its menu opens once the script's call has returned.
    QStringList entries;
    // A menu may run an event loop of its own while it is open, and code after that call would
    // have to wait. The timer also fires inside such a loop, reads the entries and closes the
    // menu.
    QTimer close;
    QObject::connect(&close, &QTimer::timeout, [&] {
        // The timer fires every 5 ms, also before the menu is there; the cast then gives null and
        // the next tick tries again.
        if (auto* shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : shown->actions())
                entries << action->text();
            shown->close();
        }
    });
    close.start(5);
    EXPECT_TRUE(processEventsUntil([&] { return !entries.isEmpty(); }, 5000));
    EXPECT_EQ(entries, (QStringList{"Copy", "Save as Quick Message", "Delete", "View Message Details"}));

    // Even if a script freed the bridge, the next page has one again.
    js(QStringLiteral("if (chatWidget.deleteLater) chatWidget.deleteLater();"));
    // Carries out a deletion the script may have asked for before the page is opened again. If the
    // script found no deleteLater, there is nothing of its own to carry out.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    pane->closeConversation();
    pane->openConversation(conversationId);
    EXPECT_EQ(js(QStringLiteral("typeof chatWidget.onMessageContextMenuRequested")).toString(),
              QStringLiteral("function"));
}

TEST_F(ChatPageTest, OnlyWebAndMailLinksOpenAndThePagesOwnLinksReachThePane)
{
    UrlRecorder recorder;
    // Opening an address with one of these schemes now calls the recorder and not the desktop. The
    // schemes that must be refused are registered too, so that a wrong opening would show up in
    // the list.
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "smb"})
        QDesktopServices::setUrlHandler(QLatin1String(scheme), &recorder, "open");
    QSignalSpy attachment(pane.get(), &ChatWidget::attachmentClicked);
    QSignalSpy respond(pane.get(), &ChatWidget::respondToParticipantTriggered);
    QSignalSpy measurement(pane.get(), &ChatWidget::measurementRequestClicked);

    // The links are handed to the pane's slot directly, as if clicked, so nothing has to be laid
    // out or loaded first.
    for (const char* url : {"file:///etc/passwd", "ftp://x.org/a", "smb://host/share", "javascript:alert(1)"})
        pane->onLinkClicked(QUrl(QLatin1String(url)));
    EXPECT_TRUE(recorder.opened.isEmpty());

    pane->onLinkClicked(QUrl(QStringLiteral("https://example.org/x")));
    pane->onLinkClicked(QUrl(QStringLiteral("mailto:a@b.com")));
    EXPECT_EQ(recorder.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.org/x")),
                                            QUrl(QStringLiteral("mailto:a@b.com"))}));

    // The page's own links are paths without a scheme. "/attachment/U/12" is taken apart into the
    // message's uuid "U" and the attachment's number 12, the two arguments of the signal.
    pane->onLinkClicked(QUrl(QStringLiteral("/attachment/U/12")));
    ASSERT_EQ(attachment.count(), 1);
    EXPECT_EQ(attachment.at(0).at(0).toString(), QStringLiteral("U"));
    EXPECT_EQ(attachment.at(0).at(1).toUInt(), 12u);
    pane->onLinkClicked(QUrl(QStringLiteral("/reportmeasurement/glucose")));
    EXPECT_EQ(measurement.count(), 0);
    pane->onLinkClicked(QUrl(QStringLiteral("/respond/K")));
    ASSERT_EQ(respond.count(), 1);
    EXPECT_EQ(respond.at(0).at(0).toString(), QStringLiteral("K"));

    // The handlers are registered for the whole process while the recorder is local to this test,
    // so they are taken back before it goes.
    for (const char* scheme : {"http", "https", "mailto", "file", "ftp", "smb"})
        QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

TEST_F(ChatPageTest, FiveHundredMessagesComeInPagesOfTen)
{
    // The number in each text is its place in the conversation, which lets the end of the test
    // check order and completeness at once.
    for (int i = 0; i < 500; ++i)
        addChat(QStringLiteral("m%1").arg(i));
    pane->openConversation(conversationId);
    EXPECT_EQ(shownTexts().size(), 10);
    EXPECT_EQ(placeholder(), QStringLiteral("Click to load earlier messages"));

    // The placeholder's link and scrolling up both load the next page.
    pane->onLinkClicked(QUrl(QStringLiteral("/loadpreviousmessages/")));
    EXPECT_EQ(shownTexts().size(), 20);
    QWebFrame* frame = ui().webView2->page()->mainFrame();
    // The scroll range is known only after layout, and a value beyond it is cut to the maximum.
    // Waiting for more than 100 makes sure that 45 and 40 below are set as written.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->scrollBarMaximum(Qt::Vertical) > 100; }, 5000));
    // A positive dy moves the content down, as scrolling up does. With the same dy of 15, position
    // 45 loads nothing and the count stays at 20, while position 40 loads a page and makes it 30.
    // The limit for loading lies between the two.
    frame->setScrollBarValue(Qt::Vertical, 45);
    pane->onWebPageScrollRequested(0, 15, QRect());
    EXPECT_EQ(shownTexts().size(), 20);
    frame->setScrollBarValue(Qt::Vertical, 40);
    pane->onWebPageScrollRequested(0, 15, QRect());
    EXPECT_EQ(shownTexts().size(), 30);

    // With 30 of 500 shown and ten more per call, this takes 47 rounds. It ends when the model has
    // nothing earlier.
    while (pane->messageModel()->hasPreviousMessages())
        pane->loadPreviousMessages();
    const QStringList texts = shownTexts();
    // This must stop the test on a mismatch, because at() below may not be called with an index
    // outside the list.
    ASSERT_EQ(texts.size(), 500);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(texts.at(i), QStringLiteral("m%1").arg(i));
    EXPECT_EQ(placeholder(), QStringLiteral("No earlier messages"));
    // After 49 loaded pages there is still a single placeholder: its text changes and no further
    // one is added with each page.
    EXPECT_EQ(count(QStringLiteral("#more-messages-placeholder")), 1);
}

TEST_F(ChatPageTest, AShortConversationSaysThereIsNothingEarlierAndAnEmptyPeriodIsEmpty)
{
    // Seven messages fit into one page of ten, so the first page already reaches the start of the
    // conversation.
    for (int i = 0; i < 7; ++i)
        addChat(QStringLiteral("m%1").arg(i));
    pane->openConversation(conversationId);
    EXPECT_EQ(shownTexts().size(), 7);
    EXPECT_EQ(placeholder(), QStringLiteral("No earlier messages"));

    // The stored messages are years old: nothing today.
    pane->showEarlierMesssages(0);
    EXPECT_EQ(pane->messageModel()->rowCount(), 0);
    EXPECT_TRUE(shownTexts().isEmpty());
    // An empty page has no placeholder at all, not even the one saying that nothing is earlier.
    EXPECT_EQ(count(QStringLiteral("#more-messages-placeholder")), 0);
}

TEST_F(ChatPageTest, FindHighlightsHitsAndStepsThroughThem)
{
    // Three of the four texts hold the word, one of them with a capital letter, so three hits also
    // show that case is ignored.
    addChat(QStringLiteral("the needle here"));
    addChat(QStringLiteral("nothing"));
    addChat(QStringLiteral("Needle & thread"));
    addChat(QStringLiteral("a needle again"));
    pane->openConversation(conversationId);

    pane->setHighlightPattern(QStringLiteral("needle"));
    EXPECT_EQ(pane->searchResultUuids().size(), 3);
    EXPECT_EQ(count(QStringLiteral("#messages .message-text span[style*=yellow]")), 3);
    // The marks are put in as markup, and the ampersand next to the hit must still read as the
    // character that was written.
    EXPECT_EQ(shownTexts().value(2), QStringLiteral("Needle & thread"));
    // Highlighting a pattern given from outside shows the bar with its step buttons but hides the
    // input field; showSearch() further down brings the field up.
    EXPECT_FALSE(ui().searchWidget->isHidden());
    EXPECT_TRUE(ui().searchLineEdit->isHidden());

    EXPECT_EQ(pane->searchResultIndex(), 0);
    // Three hits have the indexes 0 to 2. The second 2 shows that stepping stops at the last hit
    // and does not wrap round to the first.
    for (int expected : {1, 2, 2}) {
        ui().searchNextButton->click();
        EXPECT_EQ(pane->searchResultIndex(), expected);
    }
    // Going back stops at index 0 in the same way.
    for (int expected : {1, 0, 0}) {
        ui().searchPrevButton->click();
        EXPECT_EQ(pane->searchResultIndex(), expected);
    }

    // An empty pattern ends the search: the marks leave the page and the bar is hidden.
    pane->setHighlightPattern(QString());
    EXPECT_EQ(count(QStringLiteral("#messages .message-text span[style*=yellow]")), 0);
    EXPECT_TRUE(ui().searchWidget->isHidden());

    // Find in the page selects the text.
    pane->showSearch();
    EXPECT_FALSE(ui().searchLineEdit->isHidden());
    ui().searchLineEdit->setText(QStringLiteral("thread"));
    // With the input field shown, the same button looks for the typed text in the page and selects
    // it, where before it moved between the marked messages.
    ui().searchNextButton->click();
    EXPECT_EQ(ui().webView2->selectedText(), QStringLiteral("thread"));
}

// The sender's picture is the avatar provider's file, decoded within bounds
// and handed to the page as a PNG of its own (the page's engine never decodes
// what the server sent), and is put in place when the provider announces it;
// the default picture before, and for a file that holds no picture.
TEST_F(ChatPageTest, ASendersPictureIsTheProvidersFileAndChangesInPlace)
{
    // The provider hands what it decoded on its pool to the GUI thread through the poster.
    GuiThread poster;
    WebClient client;
    client.setKivoId(myId);
    // The picture's path is on the service's own server, the only one the
    // provider fetches from.
    client.setServerUrl(kx::web::WebClient::WebServer, "https://service.example.test");
    AvatarProvider provider(&client);
    // The pane listens to the provider it finds when it is made.
    pane = std::make_unique<ChatWidget>();
    // The pane that the fixture made is replaced here, so the size has to be set again on the new
    // one.
    pane->resize(920, 758);
    KivoUser bob = user(QStringLiteral("B2"), QStringLiteral("Bob"), QStringLiteral("Baker"));
    bob.avatarUrl = QStringLiteral("/avatars/b2 (1).png");
    ASSERT_TRUE(KivoUserDao::insertOrUpdate(bob, db()));
    addChat(QStringLiteral("first"));
    addChat(QStringLiteral("second"));
    pane->openConversation(conversationId);
    const QString selector = QStringLiteral("#messages img.avatar.kivo-id-B2");
    // Both messages come from the same sender and carry his id as a class, so one announcement has
    // to change two images.
    ASSERT_EQ(count(selector), 2);
    EXPECT_EQ(element(selector).attribute(QStringLiteral("src")),
              QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png"));

    // The test writes to the path where the provider expects the picture, which stands in for a
    // download.
    const QString path = provider.avatarPath(bob.avatarUrl);
    // A failed ASSERT leaves only the lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE
    // to end the test too. The file is closed on return, so its bytes are written out before the
    // provider is told to announce it.
    const auto serve = [&path](const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    const auto sources = [&] {
        QStringList shown;
        for (const QWebElement& image : ui().webView2->page()->mainFrame()->findAllElements(selector))
            shown << image.attribute(QStringLiteral("src"));
        return shown;
    };
    // The provider decodes the file off the GUI thread when the page asks for
    // the picture, and tells when it has it.
    std::atomic<int> decodes{0};
    // The observer is called from the thread that decodes while the test reads the counter on its
    // own, hence the atomic.
    BoundedImageReader::setDecodeObserver([&decodes](const BoundedImageReader::Decode&) { ++decodes; });
    // The observer refers to the local counter and must be removed before that goes. Being
    // declared after the counter, this object is destroyed first, also when an ASSERT leaves the
    // test early.
    struct Unobserve
    {
        ~Unobserve() { BoundedImageReader::setDecodeObserver({}); }
    } unobserve;
    // Taken before the first announcement and compared after the last picture is in place; an
    // equal count shows that none of it was read on the GUI thread.
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    ASSERT_NO_FATAL_FAILURE(serve("text, not a picture"));
    emit provider.avatarAvailable(QStringLiteral("B2"));
    ASSERT_TRUE(processEventsUntil([&] { return decodes >= 1; }));
    // The decode is counted before its outcome has reached the page. The extra time would let a
    // wrong picture arrive, so that the check for the default one means something.
    processEventsFor(100);
    EXPECT_EQ(sources(), (QStringList{QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png"),
                          QStringLiteral("qrc:/gfx/mainwindow/avatar-default.png")}));

    // Larger than the 62 pixels expected below, so the size of the result shows whether the
    // picture was reduced. A single colour stays the same when scaled.
    QImage red(120, 120, QImage::Format_RGB32);
    red.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    ASSERT_NO_FATAL_FAILURE(serve(png));
    emit provider.avatarAvailable(QStringLiteral("B2"));
    ASSERT_TRUE(processEventsUntil([&] { return sources().first().startsWith(QLatin1String("data:")); }));
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
    const QStringList shown = sources();
    ASSERT_EQ(shown.size(), 2);
    for (const QString& source : shown) {
        ASSERT_TRUE(source.startsWith(QLatin1String("data:image/png;base64,"))) << source.left(60).toStdString();
        // The prefix "data:image/png;base64," is 22 characters long; what follows it is the
        // encoded picture.
        const QImage picture = QImage::fromData(QByteArray::fromBase64(source.mid(22).toLatin1()), "PNG");
        EXPECT_EQ(picture.size(), QSize(62, 62)) << "decoded at the avatar's size, not the file's";
        EXPECT_EQ(picture.pixelColor(30, 30), QColor(Qt::red));
    }
    // The pane is a member of the fixture and would outlive the provider and the client, which are
    // locals of this test, so it goes first.
    pane.reset();
}

// Hands the test's attachments to the messages that name them.
class PageAttachments : public core::connect::AttachmentSource
{
public:
    QMap<QString, core::connect::ChatMessageAttachmentList> byUuid;

    // The caller's list is replaced, not added to. A message without an entry gets an empty list
    // and 0.
    int getAttachmentsWithUuid(const QString& messageUuid,
                               core::connect::ChatMessageAttachmentList* attachments) const override
    {
        *attachments = byUuid.value(messageUuid);
        return attachments->size();
    }
};

// A peer's thumbnail is decoded off the GUI thread: the page is built with
// the file's icon, and the picture is put in its place once it is decoded.
TEST_F(ChatPageTest, AThumbnailIsPutInPlaceOfTheIconOnceDecoded)
{
    // A picture kept from an earlier test could be used without decoding, so the cache is emptied
    // first.
    PictureCache::clear();
    const quint64 guiThreadReads = BoundedImageReader::guiThreadReads();
    QImage scan(200, 100, QImage::Format_RGB32);
    scan.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    scan.save(&buffer, "JPG");
    ChatMessage message = chat(QStringLiteral("scan attached"));
    message.hasAttachment = true;
    auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
    attachment->id = 7;
    attachment->uuid = message.metadata.uuid;
    attachment->fileName = QStringLiteral("scan.jpg");
    attachment->thumbnail = QString::fromLatin1(jpeg.toBase64());
    auto attachments = std::make_shared<PageAttachments>();
    attachments->byUuid[message.metadata.uuid] = {attachment};
    // The source is shared by the whole process. It has to be in place before the conversation is
    // opened, and it is taken out again at the end so that later tests do not meet it.
    core::connect::AttachmentSource::setInstance(attachments);
    add(message);
    pane->openConversation(conversationId);

    // The id ends in the attachment's number, 7. Matching it as a quoted attribute avoids escaping
    // characters of the uuid, which "#" would need for some of them.
    const QString image = QStringLiteral("[id=\"attachment_%1_7\"] img").arg(message.metadata.uuid);
    // The image must be there from the start: a null element has no attributes either, and the
    // wait below would then end at once.
    ASSERT_FALSE(element(image).isNull());
    // The attribute marks an image that still waits for its thumbnail; it is removed when the
    // decoded picture takes the icon's place.
    ASSERT_TRUE(
        processEventsUntil([&] { return !element(image).hasAttribute(QStringLiteral("data-thumbnail")); }));
    EXPECT_TRUE(
        element(image).attribute(QStringLiteral("src")).startsWith(QLatin1String("data:image/jpeg;base64,")));
    // The 200 by 100 scan is shown at 74 by 37, which keeps its ratio of two to one.
    EXPECT_EQ(element(image).attribute(QStringLiteral("width")), QStringLiteral("74"));
    EXPECT_EQ(element(image).attribute(QStringLiteral("height")), QStringLiteral("37"));
    EXPECT_EQ(BoundedImageReader::guiThreadReads(), guiThreadReads);
    core::connect::AttachmentSource::setInstance(nullptr);
}

TEST_F(ChatPageTest, StatusAndAcknowledgementChangeInPlace)
{
    ChatMessage mine = chat(QStringLiteral("please confirm"), myId);
    mine.ackRequired = true;
    mine.deliveryStatus = 298;
    const int id = add(mine);
    pane->openConversation(conversationId);
    const QString uuid = mine.metadata.uuid;
    const QString bar = QStringLiteral("[id=\"message-%1\"] .ack-bar").arg(uuid);
    EXPECT_EQ(element(bar).toPlainText().trimmed(), QStringLiteral("Not Acknowledged"));
    EXPECT_EQ(count(QStringLiteral("[id=\"message-%1\"] .status-footer img").arg(uuid)), 2);

    // Called by name, the slot runs at once, as the pane lives in this thread. The names and types
    // of the arguments must match the slot's exactly, or nothing is called.
    QMetaObject::invokeMethod(pane.get(), "onChatAckReceived", Q_ARG(QString, QStringLiteral("B2")),
                              Q_ARG(QString, uuid));
    // The pointer is read again after the second acknowledgement, so it relies on the model
    // changing its message in place. After the status change below the message is looked up anew.
    const ChatMessage* held = pane->messageModel()->message(uuid);
    EXPECT_GT(held->ackReceivedAt, 0u);
    EXPECT_EQ(held->deliveryStatus, 298); // "Read" is not taken back to "Delivered"
    EXPECT_EQ(element(bar).toPlainText().trimmed(), QStringLiteral("Acknowledged"));
    const unsigned int first = held->ackReceivedAt;
    QMetaObject::invokeMethod(pane.get(), "onChatAckReceived", Q_ARG(QString, QStringLiteral("B2")),
                              Q_ARG(QString, uuid));
    // A repeated acknowledgement leaves the time of the first one as it is.
    EXPECT_EQ(held->ackReceivedAt, first);

    // A status change is read back from the store and redrawn.
    sql(QStringLiteral("UPDATE message SET delivery_status = 404 WHERE id = ?"), {id});
    QMetaObject::invokeMethod(pane.get(), "onChatMessageStatusChanged", Q_ARG(QString, QStringLiteral("B2")),
                              Q_ARG(QString, uuid), Q_ARG(int, 404));
    // This status has no picture in the footer, where 298 had two, so the count shows that the
    // footer was drawn again.
    EXPECT_EQ(count(QStringLiteral("[id=\"message-%1\"] .status-footer img").arg(uuid)), 0);
    EXPECT_EQ(pane->messageModel()->message(uuid)->deliveryStatus, 404);
}

TEST_F(ChatPageTest, AMessageArrivingInTheForegroundIsReadAtOnceAndTheViewFollows)
{
    attachOfflineEngine();
    for (int i = 0; i < 10; ++i)
        addChat(QStringLiteral("earlier %1").arg(i));
    pane->show();
    pane->openConversation(conversationId);
    QWebFrame* frame = ui().webView2->page()->mainFrame();
    // Without a scroll range the page would count as scrolled to the bottom whatever the pane did,
    // so the test first waits for the messages to overflow the view.
    ASSERT_TRUE(QTest::qWaitFor([&] { return frame->scrollBarMaximum(Qt::Vertical) > 0; }, 5000));

    ChatMessage arriving = chat(QStringLiteral("just now"));
    // The message is stored before it is announced, and it carries its row's id, so the pane can
    // mark that row as read and the query below can find it.
    arriving.id = add(arriving);
    QMetaObject::invokeMethod(pane.get(), "onChatMessagesReceived",
                              Q_ARG(core::connect::ChatMessage, arriving));
    EXPECT_EQ(shownTexts().constLast(), QStringLiteral("just now"));
    EXPECT_EQ(count(QStringLiteral("[id=\"message-%1\"] .chat-bubble.unread").arg(arriving.metadata.uuid)),
              0);
    EXPECT_GT(value(QStringLiteral("SELECT read_at FROM message WHERE id = ?"), {arriving.id}).toLongLong(),
              0);
    // Following the new message may have to wait for layout, so the position is polled and not
    // checked once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return pane->isScrolledToBottom(); }, 5000));
    // The new message itself is in view once the page has laid it out.
    const QWebElement newest =
        frame->findFirstElement(QStringLiteral("[id=\"message-%1\"]").arg(arriving.metadata.uuid));
    ASSERT_FALSE(newest.isNull());
    // The scroll position plus the frame's height is the lowest visible line of the document. In a
    // frame 600 high, a message ending at 900 is in full view from position 300 on.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return frame->scrollPosition().y() + frame->geometry().height() >= newest.geometry().bottom(); },
        5000))
        << frame->scrollPosition().y() << " + " << frame->geometry().height() << " < "
        << newest.geometry().bottom();

    // In the background it stays unread.
    pane->setForegroundWindow(false);
    ChatMessage later = chat(QStringLiteral("while away"));
    later.id = add(later);
    QMetaObject::invokeMethod(pane.get(), "onChatMessagesReceived", Q_ARG(core::connect::ChatMessage, later));
    EXPECT_EQ(count(QStringLiteral("[id=\"message-%1\"] .chat-bubble.unread").arg(later.metadata.uuid)), 1);
    // The store must agree with the page: no time of reading is written while the pane is in the
    // background.
    EXPECT_EQ(value(QStringLiteral("SELECT read_at FROM message WHERE id = ?"), {later.id}).toLongLong(), 0);
}

// A message that comes after one written later takes the place its time
// gives it on the open page, as the conversation's pages show it, also when
// an event's line follows that place.
TEST_F(ChatPageTest, AnArrivalTakesThePlaceItsTimeGivesItOnTheOpenPage)
{
    // Both times are set to the same value, so the place of the message does not depend on which
    // of them is used. The copy returned has its row's id, ready to be announced.
    const auto at = [this](const QString& text, unsigned int time) {
        ChatMessage m = chat(text);
        m.timestamp = m.lastSentAt = time;
        m.id = add(m);
        return m;
    };
    at(QStringLiteral("nine"), 1600000900);
    // An event's line, which has no element of its own, between them.
    ChatMessage event = chat(QStringLiteral(R"({"added":["B2"]})"));
    event.type = ChatMessage::Event;
    event.timestamp = event.lastSentAt = 1600000960;
    add(event);
    at(QStringLiteral("ten"), 1600001000);
    pane->openConversation(conversationId);
    // Three rows are stored but two texts appear, since the event has no text element.
    ASSERT_EQ(shownTexts(), (QStringList{"nine", "ten"}));

    // The list is complete before the first round, so all three rows are stored before any is
    // announced. The one at 950 belongs between "nine" at 900 and the event at 960; as the event
    // has no element to be put before, it must land before "ten" at 1000. The others belong at the
    // end and at the start.
    for (const ChatMessage& arriving :
         {at(QStringLiteral("half past nine"), 1600000950), at(QStringLiteral("eleven"), 1600001100),
          at(QStringLiteral("eight"), 1600000800)})
        QMetaObject::invokeMethod(pane.get(), "onChatMessagesReceived",
                                  Q_ARG(core::connect::ChatMessage, arriving));
    EXPECT_EQ(shownTexts(), (QStringList{"eight", "nine", "half past nine", "ten", "eleven"}));
}

TEST_F(ChatPageTest, SelectionBoxesAndFontSize)
{
    addChat(QStringLiteral("one"));
    addChat(QStringLiteral("two"));
    pane->openConversation(conversationId);
    EXPECT_TRUE(pane->checkedMessageUuids().isEmpty());
    pane->setMessageCheckboxesVisible(true);
    EXPECT_EQ(
        js(QStringLiteral("document.querySelector('.select_message_checkbox').style.display")).toString(),
        QStringLiteral("inline"));
    ui().selectAllMessagesButton->click();
    // The uuids come in the order of the model, not in an order of ticking.
    EXPECT_EQ(pane->checkedMessageUuids(), (QStringList{pane->messageModel()->at(0)->metadata.uuid,
                                                        pane->messageModel()->at(1)->metadata.uuid}));
    ui().deselectAllMessagesButton->click();
    EXPECT_TRUE(pane->checkedMessageUuids().isEmpty());

    // Index 2 is the large size and the last one accepted; 3 is refused and leaves the page as it
    // was.
    EXPECT_TRUE(pane->setFontSizeIndex(2));
    EXPECT_EQ(element(QStringLiteral("body")).attribute(QStringLiteral("class")),
              QStringLiteral("font-large"));
    EXPECT_TRUE(ui().fontLargeButton->isChecked());
    EXPECT_FALSE(pane->setFontSizeIndex(3));
    EXPECT_EQ(element(QStringLiteral("body")).attribute(QStringLiteral("class")),
              QStringLiteral("font-large"));
    // The size is kept in the settings, and the refused 3 has not replaced the stored 2.
    EXPECT_EQ(QSettings().value(QStringLiteral("ChatWidget/fontSizeIndex")).toInt(), 2);
    // The next page starts at that size.
    pane->closeConversation();
    EXPECT_EQ(element(QStringLiteral("body")).attribute(QStringLiteral("class")),
              QStringLiteral("font-large"));
}

} // namespace
} // namespace kivo::test

#include "ChatPageTest.moc"
