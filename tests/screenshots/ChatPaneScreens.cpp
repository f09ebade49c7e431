// Screens of the chat pane (src/ui/mainwindow/chat/) on the fixture database
// of the screens: a conversation with Joan, a group conversation, a new
// conversation with its header open for editing, and the pane as made.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoUserDao.h"
#include "dao/SipContactDao.h"
#include "models/AttachmentSource.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "widget/ContactLineEdit.h"
#include "widget/ContactTextEdit.h"

#include <QBuffer>
#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWebElement>
#include <QWebFrame>
#include <QWebView>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

const QDateTime fixtureNow = QDateTime(QDate(2024, 3, 15), QTime(14, 30));

struct Line
{
    bool mine;
    const char* text;
    qint64 minutesAgo;
    bool ackRequired;
    bool acked;
};

const Line conversationLines[] = {
    {false, "Morning. Mr. Ortiz in bed 12 spiked to 38.9 overnight.", 190, false, false},
    {true, "Thanks. Cultures drawn? I'll review before rounds.", 184, false, false},
    {false, "Blood cultures x2 sent at 05:40, lactate 2.1.", 181, false, false},
    {true, "Start the sepsis bundle please and page me if MAP < 65.", 175, true, true},
    {false, "Bundle started. <b>Markup</b> & <script>stays text</script>", 92, false, false},
    {true, "Please confirm the family meeting is at 3 pm.", 12, true, false},
};

// The pane in a fixture window, over the fixture directory with the
// signed-in user's records set up as the pane reads them.
class ChatPaneScreen
{
public:
    explicit ChatPaneScreen(Stage& stage)
    {
        core::connect::ChatMessage::setUserId(QStringLiteral("u-me"));
        core::Metadata::setKivoId(QStringLiteral("u-me"));
        window = stage.blankWindow(QSize(920, 700));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new ChatWidget(window);
        pane->setClock([] { return fixtureNow; });
        layout->addWidget(pane);
    }

    ~ChatPaneScreen()
    {
        core::connect::AttachmentSource::setInstance(nullptr);
        core::connect::ChatMessage::setUserId(QString());
        core::Metadata::setKivoId(QString());
    }

    ChatPaneScreen(const ChatPaneScreen&) = delete;
    ChatPaneScreen& operator=(const ChatPaneScreen&) = delete;

    int conversation(const QString& kivoId, int contactType, const QString& subject)
    {
        const QSqlDatabase db = m_directory.database();
        if (SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, db).kivoId.isEmpty()) {
            SipContact contact(contactType);
            contact.kivoId = kivoId;
            contact.publicKey = QStringLiteral("fixture key");
            SipContactDao::insert(contact, db);
        }
        Conversation c;
        c.subject = subject;
        c.contactKivoId = kivoId;
        c.conversationUuid = core::Metadata::generateUuid();
        c.createdAt = fixtureNow.addDays(-3);
        c.lastUpdated = fixtureNow;
        return ConversationDao::insert(c, db);
    }

    void message(int conversationId, const QString& other, const Line& line, int serial)
    {
        core::connect::ChatMessage m;
        m.conversationId = conversationId;
        m.fromUserId = line.mine ? QStringLiteral("u-me") : other;
        m.toUserId = line.mine ? other : QStringLiteral("u-me");
        m.text = QString::fromUtf8(line.text);
        m.metadata.uuid = QStringLiteral("screen-%1-%2").arg(conversationId).arg(serial);
        m.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - line.minutesAgo * 60);
        m.deliveryStatus = line.mine ? 200 : 0;
        m.readAt = m.timestamp + 30;
        m.ackRequired = line.ackRequired;
        if (line.acked)
            m.ackReceivedAt = m.timestamp + 240;
        core::connect::DBHelperConversation::addMessage(m, m_directory.database());
    }

    // The one-to-one conversation with Joan most screens show.
    void openJoanConversation()
    {
        const int id = conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
        int serial = 0;
        for (const Line& line : conversationLines)
            message(id, QStringLiteral("u-joan"), line, ++serial);
        pane->openConversation(id);
    }

    void store(const core::connect::ChatMessage& m)
    {
        core::connect::DBHelperConversation::addMessage(m, m_directory.database());
    }

    QImage grab(Stage& stage)
    {
        stage.settle(200);
        return stage.grab(window);
    }

    QWidget* window = nullptr;
    ChatWidget* pane = nullptr;

private:
    Directory m_directory;
};

} // namespace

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

// A small grey "scan" picture for a thumbnail.
QString scanThumbnail()
{
    QImage image(120, 90, QImage::Format_RGB32);
    image.fill(QColor(40, 40, 46));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(170, 170, 178));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QRect(28, 14, 64, 62));
    painter.setBrush(QColor(95, 95, 102));
    painter.drawEllipse(QRect(44, 30, 14, 20));
    painter.drawEllipse(QRect(64, 30, 14, 20));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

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
