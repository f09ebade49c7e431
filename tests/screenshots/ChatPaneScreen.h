/*
 * Builds a chat pane whose clock stands still and whose conversations come from database rows that
 * a screen writes first. A screen constructs ChatPaneScreen, adds rows with conversation() and
 * message(), opens the conversation by the id it got back, and ends with grab();
 * openJoanConversation() does the writing and opening in one call. The signed-in user's id is
 * static state shared by the whole process, set on construction and cleared on destruction, so two
 * of these objects should not overlap.
 */
#pragma once

// The chat pane in a fixture window over the fixture directory, for the
// screens of the pane (ChatPaneScreens.cpp) and of its message actions
// (ChatActionScreens.cpp).

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/SipContactDao.h"
#include "models/AttachmentSource.h"
#include "models/ChatMessage.h"
#include "models/Metadata.h"
#include "ui/mainwindow/chat/ChatWidget.h"

#include <QBuffer>
#include <QPainter>
#include <QVBoxLayout>

namespace kivo::screenshots::chat {

// Message times and the pane's own clock both derive from this moment, which keeps the pictures
// the same from run to run.
const QDateTime fixtureNow = QDateTime(QDate(2024, 3, 15), QTime(14, 30));

// One message to be stored by message(), its age counted back from fixtureNow.
struct Line
{
    bool mine;
    const char* text;
    qint64 minutesAgo;
    bool ackRequired;
    bool acked;
};

// Oldest first, so serial numbers follow the order of time. The fifth line holds markup that must
// appear as plain text; of the two that ask for acknowledgement, one has it and the last still
// waits.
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
    // m_directory is already constructed when this body runs, and is destroyed only after the
    // destructor's body has finished.
    explicit ChatPaneScreen(Stage& stage)
    {
        core::connect::ChatMessage::setUserId(QStringLiteral("u-me"));
        core::Metadata::setKivoId(QStringLiteral("u-me"));
        window = stage.blankWindow(QSize(920, 700));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        pane = new ChatWidget(window);
        // Set before a conversation is opened, so the pane measures message ages from fixtureNow
        // and not from the real time.
        pane->setClock([] { return fixtureNow; });
        layout->addWidget(pane);
    }

    ~ChatPaneScreen()
    {
        // These are process-wide values; clearing them keeps this screen's user and attachment
        // source from leaking into the next screen.
        core::connect::AttachmentSource::setInstance(nullptr);
        core::connect::ChatMessage::setUserId(QString());
        core::Metadata::setKivoId(QString());
    }

    ChatPaneScreen(const ChatPaneScreen&) = delete;
    ChatPaneScreen& operator=(const ChatPaneScreen&) = delete;

    // Adds a new conversation on each call and returns its row id, which message() and
    // openConversation() take. contactType counts only when the contact is not there yet; an
    // existing contact keeps its own.
    int conversation(const QString& kivoId, int contactType, const QString& subject)
    {
        const QSqlDatabase db = m_directory.database();
        // A lookup that finds nothing shows itself by an empty kivoId.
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

    // The serial must be unique within the conversation because it ends the message's uuid:
    // conversation 3 and serial 2 give "screen-3-2".
    void message(int conversationId, const QString& other, const Line& line, int serial)
    {
        core::connect::ChatMessage m;
        m.conversationId = conversationId;
        m.fromUserId = line.mine ? QStringLiteral("u-me") : other;
        m.toUserId = line.mine ? other : QStringLiteral("u-me");
        m.text = QString::fromUtf8(line.text);
        m.metadata.uuid = QStringLiteral("screen-%1-%2").arg(conversationId).arg(serial);
        // An age of 175 minutes is 10500 seconds, which puts the message at 11:35 for a fixtureNow
        // of 14:30.
        m.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - line.minutesAgo * 60);
        m.deliveryStatus = line.mine ? 200 : 0;
        // Stored messages count as read 30 seconds after they were sent; an acknowledgement
        // follows at 240 seconds, so 11:35 is acknowledged at 11:39.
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
        // Opened last, when the rows are in the database for the pane to load.
        pane->openConversation(id);
    }

    // Writes the message exactly as the caller filled it in, for cases that a Line cannot express.
    void store(const core::connect::ChatMessage& m)
    {
        core::connect::DBHelperConversation::addMessage(m, m_directory.database());
    }

    QImage grab(Stage& stage)
    {
        // Gives the pane time to finish drawing before the picture is taken.
        stage.settle(200);
        return stage.grab(window);
    }

    QSqlDatabase database() const { return m_directory.database(); }

    QWidget* window = nullptr;
    ChatWidget* pane = nullptr;

private:
    Directory m_directory;
};

// A small grey "scan" picture for a thumbnail.
inline QString scanThumbnail()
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
    // The painter has to let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Base64 is pure ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(bytes.toBase64());
}


} // namespace kivo::screenshots::chat
