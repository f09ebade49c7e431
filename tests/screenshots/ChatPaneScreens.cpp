// Screens of the chat pane (src/ui/mainwindow/chat/) on the fixture database
// of the screens: a conversation with Joan, a group conversation, a new
// conversation with its header open for editing, and the pane as made.

#include "Screenshots.h"

#include "ChatPaneScreen.h"

#include "core/connect/AttachmentManager.h"
#include "core/connect/ChatEngineServices.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/SipContactDao.h"
#include "duvoz/duvoz/model/KxMultiparty.h"
#include "emoji/Emoticon.h"
#include "models/AttachmentSource.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "ui/mainwindow/ContactInfoView.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"
#include "widget/PopupSheet.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QClipboard>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

using namespace kivo::screenshots::chat;

// A one-to-one conversation: received and sent bubbles with their footers,
// an acknowledged request and one still waiting, markup shown as text, and a
// draft in the composer.
KIVO_SCREENSHOT("chat-pane-conversation")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->form()->textEdit->setPlainText(
        QStringLiteral("Family meeting moved to 3:30, I'll let them know"));
    return screen.grab(stage);
}

// Emoji as pictures: in a sentence, a family and a flag, a message of one
// emoji alone drawn large, and a picture in the composer.
KIVO_SCREENSHOT("chat-pane-emoji")
{
    ChatPaneScreen screen(stage);
    const int id = screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Discharge"));
    screen.message(id, QStringLiteral("u-joan"),
                   {false, "Mrs. Lee goes home today \xF0\x9F\x8E\x89 her family "
                           "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 "
                           "is here, flying back to \xF0\x9F\x87\xAC\xF0\x9F\x87\xA7 tonight",
                    40, false, false},
                   1);
    screen.message(id, QStringLiteral("u-joan"), {true, "Great news \xE2\x9D\xA4\xEF\xB8\x8F", 30, false, false}, 2);
    screen.message(id, QStringLiteral("u-joan"), {false, "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBE", 20, false, false}, 3);
    screen.pane->openConversation(id);
    screen.pane->form()->textEdit->insertHtml(
        Emoticon::replaceUTFPairsWithImageTags(QString::fromUtf8("Thanks for the update \xF0\x9F\x98\x80"), 22));
    return screen.grab(stage);
}

// A received text longer than the page shows: its first 20,000 characters,
// then the note that the rest is left out (the page scrolled to its end).
KIVO_SCREENSHOT("chat-pane-long-message-cut")
{
    ChatPaneScreen screen(stage);
    const int id =
        screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Night report"));
    const QString line = QStringLiteral("Bed 12 stable overnight, potassium rechecked at 04:00. ");
    const QByteArray text = line.repeated(30000 / line.size() + 1).toUtf8();
    screen.message(id, QStringLiteral("u-joan"), {false, text.constData(), 30, false, false}, 1);
    screen.pane->openConversation(id);
    return screen.grab(stage);
}

// A group conversation: the header names the group.
KIVO_SCREENSHOT("chat-pane-group-conversation")
{
    ChatPaneScreen screen(stage);
    const int id =
        screen.conversation(QStringLiteral("g-card"), SipContact::Group, QStringLiteral("Cath lab schedule"));
    screen.message(id, QStringLiteral("u-maria"),
                   {false, "Cath lab is running 40 minutes behind.", 30, false, false}, 1);
    screen.message(id, QStringLiteral("u-maria"),
                   {true, "Noted, holding Mrs. Lee on the ward.", 25, false, false}, 2);
    screen.pane->openConversation(id);
    return screen.grab(stage);
}

// A conversation redirected to a role group whose name looks like markup:
// the header shows the name as written.
KIVO_SCREENSHOT("chat-pane-role-name-as-written")
{
    ChatPaneScreen screen(stage);
    KivoGroup role;
    role.kivoId = QStringLiteral("g-role-night");
    role.name = QStringLiteral("<b>Night</b> & <i>Charge Nurse");
    role.groupType = KivoGroup::RoleGroup;
    role.belongs = true;
    KivoGroupDao::insertOrUpdate(role, screen.database());
    const int id = screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Night cover"));
    Conversation conversation = ConversationDao::selectOneBy(ConversationDao::Id, id, screen.database());
    conversation.broadcastType = Conversation::BroadcastType(4);
    conversation.redirectKivoId = role.kivoId;
    ConversationDao::update(conversation, screen.database());
    screen.message(id, QStringLiteral("u-joan"), {false, "Who covers bed 12 tonight?", 10, false, false}, 1);
    screen.pane->openConversation(id);
    return screen.grab(stage);
}

// "New conversation": the header open for recipients and a topic.
KIVO_SCREENSHOT("chat-pane-new-conversation")
{
    ChatPaneScreen screen(stage);
    screen.pane->startNewConversation();
    return screen.grab(stage);
}

// The pane as made, before anything is opened.
KIVO_SCREENSHOT("chat-pane-initial")
{
    ChatPaneScreen screen(stage);
    return screen.grab(stage);
}

namespace {

// Hands the screen's attachments to the messages that name them.
class ScreenAttachments : public core::connect::AttachmentSource
{
public:
    QMap<QString, core::connect::ChatMessageAttachmentList> byUuid;

    int getAttachmentsWithUuid(const QString& messageUuid,
                               core::connect::ChatMessageAttachmentList* attachments) const override
    {
        *attachments = byUuid.value(messageUuid);
        return attachments->size();
    }
};

} // namespace

// The page with what a sent and a received message can carry: priorities,
// one and two checks, a failed delivery, acknowledgement bars in each state,
// a thumbnail and a file-type icon, an unread message and the link to
// earlier messages.
static void openStatusConversation(ChatPaneScreen& screen)
{
    auto attachments = std::make_shared<ScreenAttachments>();
    const int id =
        screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
    int serial = 0;
    for (int i = 0; i < 8; ++i)
        screen.message(id, QStringLiteral("u-joan"), {i % 2 == 0, "Earlier note.", 600 - i, false, false},
                       ++serial);

    const auto add = [&](bool mine, const char* text, int minutesAgo, int priority, int status,
                         bool ackRequired, bool acked, bool read, const QString& file,
                         const QString& thumbnail) {
        core::connect::ChatMessage m;
        m.conversationId = id;
        m.fromUserId = mine ? QStringLiteral("u-me") : QStringLiteral("u-joan");
        m.toUserId = mine ? QStringLiteral("u-joan") : QStringLiteral("u-me");
        m.text = QString::fromUtf8(text);
        m.metadata.uuid = QStringLiteral("status-screen-%1").arg(++serial);
        m.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - minutesAgo * 60);
        m.priority = priority;
        m.deliveryStatus = status;
        m.readAt = read ? m.timestamp + 30 : 0;
        m.ackRequired = ackRequired;
        if (acked)
            m.ackReceivedAt = m.timestamp + 120;
        if (!file.isEmpty()) {
            m.hasAttachment = true;
            auto a = core::connect::ChatMessageAttachmentSharedPtr::create();
            a->id = static_cast<unsigned int>(serial);
            a->uuid = m.metadata.uuid;
            a->fileName = file;
            a->thumbnail = thumbnail;
            attachments->byUuid[m.metadata.uuid] = {a};
        }
        screen.store(m);
    };
    add(true,
        "Portable chest film ordered, see www.example.org/protocols/sepsis-bundle-adult-inpatient-2024 for "
        "the bundle.",
        150, 1, 298, true, true, true, {}, {});
    add(false, "CT head from last night attached, radiology read pending.", 95, 3, 0, true, false, true,
        QStringLiteral("ct-head-axial.png"), scanThumbnail());
    add(true, "Discharge summary draft for review.", 40, 0, 200, false, false, true,
        QStringLiteral("discharge-summary.pdf"), {});
    add(true, "Can you page the on-call pharmacist?", 20, 2, 404, false, false, true, {}, {});
    add(true, "Please confirm the family meeting is at 3 pm.", 12, 0, 202, true, false, true, {}, {});
    add(false, "Lab called: potassium 5.9 on repeat. Contact pharmacist@example.org", 2, 3, 0, false, false,
        false, {}, {});
    core::connect::AttachmentSource::setInstance(attachments);
    screen.pane->setForegroundWindow(false);
    screen.pane->openConversation(id);
}

// The status page grabbed at a scroll position (0 for the top, or the top of
// a message), without the page's scroll signal, which would load the earlier
// page.
static QImage grabStatusConversationAt(Stage& stage, const QString& messageUuid)
{
    ChatPaneScreen screen(stage);
    openStatusConversation(screen);
    stage.settle(200);
    QWebPage* page = screen.pane->form()->webView2->page();
    page->blockSignals(true);
    const QWebElement message =
        page->mainFrame()->findFirstElement(QStringLiteral("[id=\"message-%1\"]").arg(messageUuid));
    page->mainFrame()->setScrollBarValue(Qt::Vertical, message.isNull() ? 0 : message.geometry().top() - 8);
    QImage image = screen.grab(stage);
    page->blockSignals(false);
    return image;
}

KIVO_SCREENSHOT("chat-page-statuses")
{
    ChatPaneScreen screen(stage);
    openStatusConversation(screen);
    return screen.grab(stage);
}

// The same page scrolled to its top: the link to earlier messages above the
// oldest loaded one.
KIVO_SCREENSHOT("chat-page-earlier-messages")
{
    return grabStatusConversationAt(stage, QString());
}

// A search from the roster: the hits marked in yellow and the bar that steps
// through them.
KIVO_SCREENSHOT("chat-page-search")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->setHighlightPattern(QStringLiteral("bundle"));
    return screen.grab(stage);
}

// The middle of that page: a long address broken over lines, a received
// image with its thumbnail and a sent file with its type icon.
KIVO_SCREENSHOT("chat-page-attachments")
{
    return grabStatusConversationAt(stage, QStringLiteral("status-screen-9"));
}

// --- The composer's states ---------------------------------------------------

// A file attached to a typed message: the small preview in the input.
KIVO_SCREENSHOT("chat-composer-attachment")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    QTemporaryDir files;
    QFile file(files.filePath(QStringLiteral("discharge summary.pdf")));
    file.open(QIODevice::WriteOnly);
    file.write("%PDF-1.4\n");
    file.close();
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Summary attached, please co-sign"));
    screen.pane->attachFile(file.fileName());
    return screen.grab(stage);
}

// A pager recipient: the characters left under the input.
KIVO_SCREENSHOT("chat-composer-pager-limit")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->setPagerMode(true, QStringLiteral("pager-4711@example.org"));
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Call ICU re bed 12"));
    return screen.grab(stage);
}

// Spell checking in the composer: the misspelled words underlined in red,
// the word still being typed not yet.
KIVO_SCREENSHOT("chat-composer-spelling")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    SpellTextEdit* input = screen.pane->form()->textEdit;
    input->setFocus();
    input->setPlainText(QStringLiteral("Thsi is a tset of the spell checker: plese review the labs, don't wait "
                                       "until 1,000 units are given, x^2 and evrything"));
    return screen.grab(stage);
}

// The composer's menu over a misspelled word: Ignore and the suggestions,
// opened higher to keep them by the pointer.
KIVO_SCREENSHOT("chat-composer-spelling-menu")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    SpellTextEdit* input = screen.pane->form()->textEdit;
    input->setFocus();
    input->setPlainText(QStringLiteral("Please reviwe the labs before rounds "));
    QTextCursor word(input->document());
    word.setPosition(input->toPlainText().indexOf(QStringLiteral("reviwe")) + 2);
    input->onCustomContextMenuRequested(input->cursorRect(word).center());
    stage.waitFor([input] { return input->contextMenu()->isVisible(); });
    return screen.grab(stage);
}

// A picture pasted into the composer: saved as a JPEG and attached, its
// preview in the input; pasted emoji characters as pictures beside it.
KIVO_SCREENSHOT("chat-composer-pasted-picture")
{
    ChatPaneScreen screen(stage);
    core::connect::AttachmentManager manager(nullptr);
    screen.openJoanConversation();
    SpellTextEdit* input = screen.pane->form()->textEdit;
    input->setFocus();
    auto* text = new QMimeData;
    text->setText(QString::fromUtf8("Wound on day 3 \xF0\x9F\x91\x8D looks clean "));
    QApplication::clipboard()->setMimeData(text);
    input->paste();
    QImage picture(320, 200, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#d9a38c")));
    QPainter painter(&picture);
    painter.setBrush(QColor(QStringLiteral("#a0493a")));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(110, 60, 110, 70));
    painter.end();
    QApplication::clipboard()->setImage(picture);
    input->paste();
    QImage shot = screen.grab(stage);
    QApplication::clipboard()->clear();
    return shot;
}

// A recipient whose account was removed: the composer off with the reason.
KIVO_SCREENSHOT("chat-composer-removed-recipient")
{
    ChatPaneScreen screen(stage);
    const QSqlDatabase db = QSqlDatabase::database();
    KivoUser joan = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-joan"), db);
    joan.accountStatus = KivoUser::Deleted;
    KivoUserDao::insertOrUpdate(joan, db);
    screen.openJoanConversation();
    return screen.grab(stage);
}

namespace {

// A service that has not answered yet: the request stays open while the
// screen is grabbed.
class UnansweredMultipartyService : public core::connect::MultipartyChatService
{
public:
    void createMultipartyChat(int, const QSet<QString>&, const QString&) override {}
    void modifyMultipartyChat(int, const QString&, const QList<ModifyMultipartyOperation>&,
                              const QString&) override
    {}
    void setConversationMuted(const QString&, bool) override {}
};

} // namespace

// A group chat being created for the first message to Joan and Maria: the
// pane off, the message shown alone while the server is asked, the typed
// text put aside.
KIVO_SCREENSHOT("chat-pane-creating-group-chat")
{
    ChatPaneScreen screen(stage);
    UnansweredMultipartyService service;
    core::connect::RiruDodevar engine(nullptr, nullptr, nullptr);
    engine.setMultipartyChatService(&service);
    screen.pane->setRiruDodevar(&engine);
    screen.pane->startNewConversation();
    screen.pane->addContact(QStringLiteral("u-joan"));
    screen.pane->addContact(QStringLiteral("u-maria"));
    screen.pane->form()->subjectLineEdit->setText(QStringLiteral("Bed 12 family meeting"));
    screen.pane->form()->textEdit->setPlainText(
        QStringLiteral("Family meeting moved to 4 pm, both of you please."));
    screen.pane->sendMessage();
    QImage image = screen.grab(stage);
    screen.pane->setRiruDodevar(nullptr);
    return image;
}

// Text typed for Joan and Maria in a new conversation, left unsent: choosing
// the same two people again brings it back.
KIVO_SCREENSHOT("chat-pane-new-group-draft")
{
    ChatPaneScreen screen(stage);
    screen.pane->startNewConversation();
    screen.pane->addContact(QStringLiteral("u-joan"));
    screen.pane->addContact(QStringLiteral("u-maria"));
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Family meeting moved to 4 pm, both of you please."));
    screen.pane->closeConversation();
    screen.pane->startNewConversation();
    screen.pane->handleParticipantsChange({QStringLiteral("u-joan"), QStringLiteral("u-maria")});
    screen.pane->enterState(ChatWidget::StateChating, QVariant());
    return screen.grab(stage);
}

// Joan is away and forwards her messages to Maria: sending asks once whether
// the message should go to Maria instead.
KIVO_SCREENSHOT("chat-composer-forwarding-question")
{
    ChatPaneScreen screen(stage);
    const QSqlDatabase db = QSqlDatabase::database();
    KivoUser joan = KivoUserDao::selectOneBy(KivoUserDao::KivoId, QStringLiteral("u-joan"), db);
    joan.presenceStatus = KivoUser::Away;
    joan.forwardingKivoId = QStringLiteral("u-maria");
    KivoUserDao::insertOrUpdate(joan, db);
    screen.openJoanConversation();
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Can you review the overnight labs?"));
    return stage.grabWhileModal(
        screen.window, [&] { screen.pane->sendMessage(); },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
}

// The participants being edited: Done and Cancel, the chips with their close
// marks and an address typed after them.
KIVO_SCREENSHOT("chat-pane-editing-participants")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->addContact(QStringLiteral("u-maria"));
    screen.pane->editParticipantsAndTopic(false);
    screen.pane->form()->participantsEdit->lineEdit()->setText(QStringLiteral("new.resident@example.org"));
    return screen.grab(stage);
}

// A group chat as the service's copy has it: stored with Joan and Sam, then
// told that Maria joined; the chips carry the roles the service gave.
namespace {

void storeTeamChat(const std::vector<std::pair<const char*, const char*>>& people)
{
    kx::Multiparty chat;
    chat.kivoId = "mp-ward-team";
    chat.name = "Ward 7 team";
    for (const auto& person : people)
        chat.participants.insert(kx::Multiparty::Participant(person.first, person.second));
    MultiPartyChatDao::storeChat(chat, MultiPartyChatDao::InsertOrUpdate);
}

int openTeamChat(ChatPaneScreen& screen)
{
    storeTeamChat({{"u-me", ""}, {"u-joan", "Attending"}, {"u-sam", "Charge nurse"}});
    const int id = screen.conversation(QStringLiteral("mp-ward-team"), SipContact::Multiparty,
                                       QStringLiteral("Ward 7 handover"));
    screen.message(id, QStringLiteral("u-joan"), {false, "Bed 3 is ready for discharge after lunch.", 40, false, false},
                   1);
    screen.message(id, QStringLiteral("u-sam"), {false, "Transport booked for 13:30.", 22, false, false}, 2);
    screen.pane->openConversation(id);
    return id;
}

} // namespace

KIVO_SCREENSHOT("chat-pane-multiparty-service-copy")
{
    ChatPaneScreen screen(stage);
    openTeamChat(screen);
    storeTeamChat({{"u-me", ""}, {"u-joan", "Attending"}, {"u-sam", "Charge nurse"}, {"u-maria", "Cardiology"}});
    screen.pane->onGetMultipartyChatFinished(QStringLiteral("mp-ward-team"), 0, QString());
    return screen.grab(stage);
}

// A change of the group chat from which the service left out people who are
// not Jody's contacts: the information sheet names them.
KIVO_SCREENSHOT("chat-pane-participants-left-out")
{
    ChatPaneScreen screen(stage);
    openTeamChat(screen);
    return stage.grabWhileModal(
        screen.window,
        [&] {
            screen.pane->onNoContactParticipantsRemovedFromMultipartyChat(
                QStringLiteral("mp-ward-team"), {QStringLiteral("u-outside-9"), QStringLiteral("u-lee")});
        },
        [&] { return kivo::screenshots::shownPopupSheet(screen.window) != nullptr; });
}

// Joan picked in the roster: the hint frame lists the conversations with her,
// newest first, a crafted topic shown as text.
KIVO_SCREENSHOT("chat-pane-start-hint")
{
    ChatPaneScreen screen(stage);
    screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
    screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("<a href='1'>Labs</a> & <b>x-ray</b>"));
    screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("  "));
    screen.pane->startChatWithContact(QStringLiteral("u-joan"), false);
    return screen.grab(stage);
}

// The same with Joan's details above the list, as the main window shows it.
KIVO_SCREENSHOT("chat-pane-start-hint-details")
{
    ChatPaneScreen screen(stage);
    KivoUser joan;
    joan.kivoId = QStringLiteral("u-joan");
    joan.firstName = QStringLiteral("Joan");
    joan.lastName = QStringLiteral("Miller");
    joan.profession = QStringLiteral("Registered Nurse");
    joan.email = QStringLiteral("joan.miller@example.test");
    joan.mobile = QStringLiteral("+1 555 0102");
    joan.address = QStringLiteral("Ward 4 East");
    joan.city = QStringLiteral("Springfield");
    joan.accountStatus = KivoUser::Active;
    KivoUserDao::insertOrUpdate(joan, QSqlDatabase::database());
    screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
    screen.pane->form()->newConversationFrame->setContactDetailsFactory(
        [](QWidget* holder, const std::function<void()>& closed) { return new ContactInfoView(holder, closed); });
    screen.pane->startChatWithContact(QStringLiteral("u-joan"), false);
    return screen.grab(stage);
}

// "Start New Conversation" from the hint frame: an empty conversation with
// Joan, her name in the recipients and the topic open for editing.
KIVO_SCREENSHOT("chat-pane-start-new-with-contact")
{
    ChatPaneScreen screen(stage);
    screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
    screen.pane->startChatWithContact(QStringLiteral("u-joan"), false);
    screen.pane->form()->newConversationFrame->form()->newConversationButton->click();
    return screen.grab(stage);
}

// Glucose asked for in Joan's conversation: the hint strip and the default
// request text.
KIVO_SCREENSHOT("chat-pane-measurement-request")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->setRequestMeasurementMode(true, QStringLiteral("Glucose Measurement"));
    return screen.grab(stage);
}

// Replying to Joan only, with an urgent flag that forces the acknowledgement.
KIVO_SCREENSHOT("chat-pane-respond-urgent")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->respondToParticipant(QStringLiteral("u-joan"));
    screen.pane->form()->urgentCheckBox->click();
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Coming up now."));
    return screen.grab(stage);
}

// A pager broadcast started from a group: the orange strip, no flags.
KIVO_SCREENSHOT("chat-pane-pager-broadcast")
{
    ChatPaneScreen screen(stage);
    screen.conversation(QStringLiteral("g-page"), SipContact::Group, QStringLiteral("Earlier page"));
    screen.pane->startChatWithContact(QStringLiteral("g-page"), true);
    screen.pane->form()->newConversationFrame->form()->newConversationButton->click();
    screen.pane->form()->textEdit->setPlainText(QStringLiteral("Rapid response team to 4 West"));
    return screen.grab(stage);
}

// The entry of a glucose answer.
KIVO_SCREENSHOT("chat-measurement-dialog")
{
    MeasurementDialog dialog;
    dialog.showGlucoseMeasurement();
    dialog.conditionBox()->setCurrentIndex(1);
    dialog.show();
    stage.settle(100);
    return stage.grab(&dialog);
}

// The participants edited and the editing left with X: the header reads as
// before, no "Topic:" without a topic.
KIVO_SCREENSHOT("chat-pane-editing-cancelled")
{
    ChatPaneScreen screen(stage);
    screen.openJoanConversation();
    screen.pane->editParticipantsAndTopic(true);
    screen.pane->form()->cancelParticipantsEditButton->click();
    return screen.grab(stage);
}
