// Screens of the actions on a message and on the conversation
// (ChatWidgetActions.cpp): a message's context menu and the recall and delete
// questions, the conversation menu of a muted conversation, muting before the
// first message, a recalled message's file, a received file's open-or-save
// question and the refusal to open a program, the print preview and a PDF
// export that failed.

#include "ChatPaneScreen.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "ui/mainwindow/chat/AttachmentOpener.h"
#include "ui/mainwindow/chat/ChatPrinter.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "util/platform/DefaultHandler.h"
#include "widget/PopupSheet.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QBuffer>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

using kivo::screenshots::Stage;
using namespace kivo::screenshots::chat;

namespace {

// A message of the user's that did not go: the menu offers to send it again.
core::connect::ChatMessage failedMessage(int conversationId)
{
    core::connect::ChatMessage m;
    m.conversationId = conversationId;
    m.fromUserId = QStringLiteral("u-me");
    m.toUserId = QStringLiteral("u-joan");
    m.text = QStringLiteral("Can you page the on-call pharmacist?");
    m.metadata.uuid = QStringLiteral("screen-failed");
    m.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - 5 * 60);
    m.deliveryStatus = 408;
    return m;
}

// Joan's message carrying a scan (attachment 1) under the file name.
core::connect::ChatMessage scanFromJoan(int conversationId, const QString& fileName)
{
    core::connect::ChatMessage scan = failedMessage(conversationId);
    scan.fromUserId = QStringLiteral("u-joan");
    scan.toUserId = QStringLiteral("u-me");
    scan.text = QStringLiteral("Chest film from this morning.");
    scan.metadata.uuid = QStringLiteral("screen-scan");
    scan.deliveryStatus = 0;
    auto a = core::connect::ChatMessageAttachmentSharedPtr::create();
    a->id = 1;
    a->uuid = scan.metadata.uuid;
    a->url = QStringLiteral("files/1");
    a->fileName = fileName;
    a->thumbnail = scanThumbnail();
    scan.addAttachment(a);
    return scan;
}

// Shows the menu as a popup of the screen's window, where the grab finds it,
// kept inside the window.
void popUp(QMenu* menu, QWidget* window, QPoint at)
{
    menu->setParent(window, menu->windowFlags());
    const QSize size = menu->sizeHint();
    at.setX(qBound(0, at.x(), window->width() - size.width()));
    at.setY(qBound(0, at.y(), window->height() - size.height()));
    menu->popup(window->mapToGlobal(at));
}

// The preview of Joan's conversation, one message carrying a scan whose file
// name holds markup.
struct PrintPreviewScreen
{
    explicit PrintPreviewScreen(Stage& stage) : screen(stage)
    {
        screen.openJoanConversation();
        core::connect::ChatMessage scan = scanFromJoan(screen.pane->currentConversation().id,
                                                       QStringLiteral("<b>chest</b> film & notes.png"));
        messages = screen.pane->messageModel()->messages();
        messages.append(&scan);
        printer.conversationToHtml(QStringLiteral("Bed 12 overnight"), QStringLiteral("Dr. Me"),
                                   QStringLiteral("Joan Rivera"), messages);
        messages.removeLast();
        // The scan's thumbnail is decoded off the GUI thread before the pages are drawn.
        stage.waitFor([this] { return !printer.waitsForThumbnails(); });
        keptScan = scan;
        dialog = new ExtPrintPreviewDialog(screen.window);
        dialog->setWindowTitle(QStringLiteral("Print Preview: conversation with Joan Rivera"));
        dialog->resize(ChatPrinter::previewSize(QRect(0, 0, 1280, 720)));
        QObject::connect(dialog, &QPrintPreviewDialog::paintRequested, &printer, &ChatPrinter::print);
        dialog->show();
        stage.settle(400);
    }

    ~PrintPreviewScreen() { delete dialog; }

    ChatPaneScreen screen;
    QList<core::connect::ChatMessage*> messages;
    core::connect::ChatMessage keptScan;
    ChatPrinter printer;
    ExtPrintPreviewDialog* dialog = nullptr;
};

} // namespace

// The context menu of a message of the user's that failed: resend, copy,
// save as a quick message, recall, delete and details; its bubble marked.
KIVO_SCREENSHOT("chat-message-menu")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->messageModel()->append(failedMessage(screen.pane->currentConversation().id));
    stage.settle(200);
    QWebFrame* frame = screen.pane->form()->webView2->page()->mainFrame();
    QWebElement bubble = frame->findFirstElement(QStringLiteral("[id=\"message-screen-failed\"] div.chat-bubble"));
    bubble.addClass(QStringLiteral("selected"));
    std::unique_ptr<QMenu> menu(screen.pane->createMessageMenu(QStringLiteral("screen-failed"), nullptr));
    if (!menu)
        return QImage();
    const QPoint inView = bubble.geometry().center() - frame->scrollPosition();
    popUp(menu.get(), screen.window, screen.pane->form()->webView2->mapTo(screen.window, inView));
    return screen.grab(stage);
}

namespace {

// The question the named entry of a failed message's menu asks, over the window.
QImage questionOf(Stage& stage, const QString& entry)
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->messageModel()->append(failedMessage(screen.pane->currentConversation().id));
    stage.settle(200);
    std::unique_ptr<QMenu> menu(screen.pane->createMessageMenu(QStringLiteral("screen-failed"), nullptr));
    QAction* action = nullptr;
    for (QAction* candidate : menu ? menu->actions() : QList<QAction*>())
        if (candidate->text() == entry)
            action = candidate;
    if (!action)
        return QImage();
    // The questions come only with an engine to act on the answer; the
    // sheet is ended unanswered, so it is never called.
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    screen.pane->setRiruDodevar(&engine);
    QImage image = stage.grabWhileModal(
        screen.window, [&] { action->trigger(); },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
    screen.pane->setRiruDodevar(nullptr);
    return image;
}

} // namespace

// "Recall" asks first.
KIVO_SCREENSHOT("chat-message-recall-question")
{
    return questionOf(stage, QStringLiteral("Recall"));
}

// "Delete" of a message not recalled: the recipient still sees it.
KIVO_SCREENSHOT("chat-message-delete-question")
{
    return questionOf(stage, QStringLiteral("Delete"));
}

namespace {

// The warning after the store refused what the named entry of a failed
// message's menu asked for (the message has no row, as after a failed
// write): the question is answered "Yes", the warning grabbed.
QImage refusedOf(Stage& stage, const QString& entry)
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->messageModel()->append(failedMessage(screen.pane->currentConversation().id));
    stage.settle(200);
    std::unique_ptr<QMenu> menu(screen.pane->createMessageMenu(QStringLiteral("screen-failed"), nullptr));
    QAction* action = nullptr;
    for (QAction* candidate : menu ? menu->actions() : QList<QAction*>())
        if (candidate->text() == entry)
            action = candidate;
    if (!action)
        return QImage();
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    screen.pane->setRiruDodevar(&engine);
    bool answered = false;
    QImage image = stage.grabWhileModal(
        screen.window, [&] { action->trigger(); },
        [&] {
            PopupSheet* sheet = kivo::screenshots::shownPopupSheet(screen.window);
            if (!sheet)
                return false;
            if (answered)
                return true;
            answered = true;
            sheet->performPrimaryAction();
            return false;
        });
    screen.pane->setRiruDodevar(nullptr);
    return image;
}

} // namespace

// A recall the store refused: nothing was recalled or sent, the user is told.
KIVO_SCREENSHOT("chat-message-recall-refused")
{
    return refusedOf(stage, QStringLiteral("Recall"));
}

// A deletion the store refused: the message stays, the user is told.
KIVO_SCREENSHOT("chat-message-delete-refused")
{
    return refusedOf(stage, QStringLiteral("Delete"));
}

// A recall the service could not deliver, given up: the message says its
// recall did not reach everyone.
KIVO_SCREENSHOT("chat-message-recall-not-delivered")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    core::connect::ChatMessage recalled = failedMessage(screen.pane->currentConversation().id);
    recalled.deliveryStatus = 200;
    recalled.recallStatus = core::connect::RiruDodevar::ReportGivenUp;
    screen.pane->messageModel()->append(recalled);
    stage.settle(200);
    return screen.grab(stage);
}

// The conversation menu of a muted conversation: "Unmute Conversation".
KIVO_SCREENSHOT("chat-conversation-menu-muted")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->setMuteConversationActionChecked(true);
    QPushButton* button = screen.pane->form()->editParticipantsButton;
    QMenu* menu = button->menu();
    if (!menu)
        return QImage();
    popUp(menu, screen.window, button->mapTo(screen.window, QPoint(button->width(), button->height())) -
                                   QPoint(menu->sizeHint().width(), 0));
    return screen.grab(stage);
}

// "Mute Conversation" on a new conversation, before its first message: there
// is nothing on the server to mute yet.
KIVO_SCREENSHOT("chat-conversation-mute-before-first-message")
{
    ChatPaneScreen screen(stage);
    screen.pane->startNewConversation();
    stage.settle(200);
    return stage.grabWhileModal(
        screen.window, [&] { screen.pane->muteConversationAction()->trigger(); },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
}

// A click on the file of a message its sender recalled: the file stays shut.
// The message is the conversation's only one, at the top of the page, where
// the warning leaves it in sight.
KIVO_SCREENSHOT("chat-attachment-recalled")
{
    ChatPaneScreen screen(stage);
    const int id =
        screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Chest film"));
    screen.pane->openConversation(id);
    core::connect::ChatMessage scan = scanFromJoan(id, QStringLiteral("chest-film.png"));
    scan.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - 60);
    scan.readAt = scan.timestamp + 30;
    scan.recallStatus = 2;
    screen.pane->messageModel()->append(scan);
    stage.settle(200);
    return stage.grabWhileModal(
        screen.window, [&] { screen.pane->onLinkClicked(QUrl(QStringLiteral("/attachment/screen-scan/1"))); },
        [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()) != nullptr; });
}

// A received file clicked: whether to open it or to save a decrypted copy.
// Its encrypted copy is a stand-in: the question comes before any decryption.
// With `ownCopy`, the file is the user's own as sent, opened without a question.
struct ReceivedFileScreen
{
    ReceivedFileScreen(Stage& stage, const QString& fileName, bool ownCopy = false) : screen(stage)
    {
        manager.setDecryptedDirectory(folder.filePath(QStringLiteral("decrypted")));
        const QString encrypted = folder.filePath(QStringLiteral("1.enc"));
        QFile file(encrypted);
        if (file.open(QIODevice::WriteOnly))
            file.write("stand-in");
        const int id =
            screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Chest film"));
        screen.pane->openConversation(id);
        core::connect::ChatMessage scan = scanFromJoan(id, fileName);
        scan.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - 60);
        scan.readAt = scan.timestamp + 30;
        const core::connect::ChatMessageAttachmentSharedPtr a = scan.attachments().front();
        a->status = core::connect::ChatMessageAttachment::Downloaded;
        a->localPath = encrypted;
        a->encryptionKey = QStringLiteral("stand-in");
        if (ownCopy) {
            a->originalPath = folder.filePath(fileName);
            QFile own(a->originalPath);
            if (own.open(QIODevice::WriteOnly))
                own.write("1,2,3\n");
        }
        screen.pane->messageModel()->append(scan);
    }

    QImage grabClick(Stage& stage)
    {
        stage.settle(200);
        return stage.grabWhileModal(
            screen.window, [&] { screen.pane->onLinkClicked(QUrl(QStringLiteral("/attachment/screen-scan/1"))); },
            [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
    }

    QTemporaryDir folder;
    core::connect::AttachmentManager manager{nullptr};
    ChatPaneScreen screen;
};

KIVO_SCREENSHOT("chat-attachment-open-or-save")
{
    ReceivedFileScreen received(stage, QStringLiteral("chest-film.png"));
    return received.grabClick(stage);
}

// "Open" on a file that could run as a program: it is not handed to the
// desktop; Save As is the way to keep it.
KIVO_SCREENSHOT("chat-attachment-refused-program")
{
    ReceivedFileScreen received(stage, QStringLiteral("update-ward-printers.sh"));
    received.screen.pane->attachmentOpener()->setChoiceProvider(
        [](QWidget*, const QString&) { return AttachmentOpener::Choice::Open; });
    return received.grabClick(stage);
}

// A desktop that knows no application for the file and has no opener: the
// warning says so.
class NoOpenerHandler : public platform::DefaultHandler
{
public:
    bool open(const QUrl&, QString* error) override
    {
        *error = QStringLiteral("xdg-open is not installed");
        return false;
    }
    ViewerStart startViewer(const QString&, Viewer*, QString*) override { return ViewerStart::NoApplication; }
};

KIVO_SCREENSHOT("chat-attachment-cannot-open")
{
    ReceivedFileScreen received(stage, QStringLiteral("ward-values.csv"), true);
    received.manager.setDefaultHandler(std::make_unique<NoOpenerHandler>());
    return received.grabClick(stage);
}

// A received file whose encrypted copy is gone: offered for download again.
KIVO_SCREENSHOT("chat-attachment-download-again")
{
    ReceivedFileScreen received(stage, QStringLiteral("discharge-letter.pdf"));
    QFile::remove(received.folder.filePath(QStringLiteral("1.enc")));
    return received.grabClick(stage);
}

// The print preview: the plain document of the conversation, the
// orientation buttons gone and "Export to PDF" at the end of the tool bar.
KIVO_SCREENSHOT("chat-print-preview")
{
    PrintPreviewScreen preview(stage);
    return stage.grab(preview.dialog);
}

// An export into a folder that does not exist: the warning over the preview,
// which stays open.
KIVO_SCREENSHOT("chat-print-export-failed")
{
    PrintPreviewScreen preview(stage);
    preview.dialog->setFileNameProvider(
        [](QWidget*) { return QStringLiteral("/nonexistent-folder/Bed 12 overnight.pdf"); });
    return stage.grabWhileModal(
        preview.dialog, [&] { preview.dialog->exportToPdfAction()->trigger(); },
        [&] { return kivo::screenshots::shownPopupSheet(preview.dialog) != nullptr; });
}
