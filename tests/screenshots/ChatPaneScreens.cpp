// Screens of the chat pane (src/ui/mainwindow/chat/) on the fixture database
// of the screens: a conversation with Joan, a group conversation, a new
// conversation with its header open for editing, and the pane as made.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "ui/mainwindow/chat/ChatWidget.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"

#include <QTextEdit>
#include <QVBoxLayout>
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
        layout->addWidget(pane);
    }

    ~ChatPaneScreen()
    {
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
    const int id =
        screen.conversation(QStringLiteral("u-joan"), SipContact::User, QStringLiteral("Bed 12 overnight"));
    int serial = 0;
    for (const Line& line : conversationLines)
        screen.message(id, QStringLiteral("u-joan"), line, ++serial);
    screen.pane->openConversation(id);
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
