// Screens of the urgent messages drop-down of the main window
// (src/ui/mainwindow/) under a header button, on the fixture database of the
// screens holding urgent messages from its people, with a fixed clock.

#include "Screenshots.h"

#include "FixtureDirectory.h"

#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "models/ChatMessage.h"
#include "ui/mainwindow/UrgentPopup.h"

#include <QListWidget>
#include <QPainter>
#include <QPushButton>

#include <cstdio>
#include <memory>

using kivo::screenshots::Directory;
using kivo::screenshots::Stage;

namespace {

const QDateTime fixtureNow = QDateTime(QDate(2024, 3, 15), QTime(14, 30));

// People of the fixture directory, with the colour of their picture.
struct Sender
{
    const char* kivoId;
    const char* initials;
    const char* colour;
};
const Sender senders[] = {
    {"u-joan", "JJ", "#7E57C2"},
    {"u-john", "JJ", "#26A69A"},
    {"u-joanna", "JO", "#EF6C00"},
};

struct Urgent
{
    int sender; // index into senders
    const char* text;
    qint64 secondsAgo;
};
const Urgent urgentMessages[] = {
    {0, "Patient in bed 12 is desaturating, please come now", 20},
    {1, "Code blue in ward 3 — crash cart requested\nSecond line of the message", 65},
    {2, "CT results for Mr. Ortiz show a bleed; neurosurgery paged", 2 * 3600 + 10},
    {0, "Need a second signature on the controlled drugs log", 3 * 86400},
    {1, "Lab called: critical potassium 6.8 for room 4", 9 * 86400},
    {2, "ICU bed request still pending", 40 * 86400},
    {0, "Follow-up on the transfer paperwork", 400 * 86400},
    {1, "<b>Markup</b> & <script>stays text</script>", 90},
};

// A coloured disc with the sender's initials: the fixture's avatars.
QPixmap fixtureAvatar(const QString& kivoId)
{
    for (const Sender& sender : senders) {
        if (kivoId != QLatin1String(sender.kivoId))
            continue;
        QPixmap pixmap(64, 64);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(QLatin1String(sender.colour)));
        painter.drawEllipse(0, 0, 64, 64);
        QFont font;
        font.setBold(true);
        font.setPixelSize(26);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, 0, 64, 64), Qt::AlignCenter, QLatin1String(sender.initials));
        return pixmap;
    }
    return QPixmap();
}

// The fixture directory with the first `count` urgent messages of the
// fixture, and the popup under a header button of a fixture window. The popup
// goes before the database.
class UrgentScreen
{
public:
    UrgentScreen(Stage& stage, int count)
    {
        m_ready = store(count);
        if (!m_ready)
            std::fprintf(stderr, "screenshots: the urgent messages could not be stored\n");

        window = stage.window(QSize(520, 560));
        auto* button = new QPushButton(QStringLiteral("Urgent (%1)").arg(count), window);
        button->setStyleSheet(QStringLiteral("background: #D32F2F; color: white; font-weight: bold; "
                                             "border-radius: 4px; padding: 4px 10px;"));
        button->move(window->width() - 150, 8);
        button->show();
        // A child of the window here, so the picture of the window takes it in.
        m_popup = std::make_unique<UrgentPopup>(window, fixtureAvatar);
        m_popup->setClock([] { return fixtureNow; });
        m_popup->move(window->mapToGlobal(QPoint(window->width() - 300, 44)));
    }

    UrgentScreen(const UrgentScreen&) = delete;
    UrgentScreen& operator=(const UrgentScreen&) = delete;

    // Shown as the main window shows it; null when the messages could not be stored.
    UrgentPopup* show(Stage& stage)
    {
        m_popup->show2();
        stage.waitFor([this] { return m_popup->isVisible(); });
        return m_ready ? m_popup.get() : nullptr;
    }

    QWidget* window = nullptr;

private:
    bool store(int count)
    {
        const QSqlDatabase db = m_directory.database();
        Conversation conversation;
        conversation.subject = QStringLiteral("Ward 3");
        conversation.contactKivoId = QStringLiteral("u-joan");
        conversation.createdAt = fixtureNow.addDays(-500);
        conversation.lastUpdated = fixtureNow;
        const int conversationId = ConversationDao::insert(conversation, db);
        if (conversationId <= 0)
            return false;
        for (int i = 0; i < count; ++i) {
            const Urgent& urgent = urgentMessages[i];
            core::connect::ChatMessage message;
            message.conversationId = conversationId;
            message.fromUserId = QLatin1String(senders[urgent.sender].kivoId);
            message.toUserId = QStringLiteral("u-me");
            message.text = QString::fromUtf8(urgent.text);
            message.priority = core::connect::ChatMessage::Urgent;
            message.metadata.uuid = QStringLiteral("urgent-%1").arg(i);
            message.timestamp = static_cast<unsigned int>(fixtureNow.toSecsSinceEpoch() - urgent.secondsAgo);
            if (core::connect::DBHelperConversation::addMessage(message, db) <= 0)
                return false;
        }
        return true;
    }

    Directory m_directory;
    bool m_ready = false;
    std::unique_ptr<UrgentPopup> m_popup;
};

QImage grabUrgent(Stage& stage, int count, int selectRow = -1)
{
    UrgentScreen screen(stage, count);
    UrgentPopup* popup = screen.show(stage);
    if (!popup)
        return QImage();
    if (selectRow >= 0)
        popup->listWidget()->setCurrentRow(selectRow);
    return stage.grab(screen.window);
}

} // namespace

// Nothing waits: the label alone, the popup shrunk to it.
KIVO_SCREENSHOT("urgent-popup-empty")
{
    return grabUrgent(stage, 0);
}

// One message, 20 seconds old.
KIVO_SCREENSHOT("urgent-popup-one-message")
{
    return grabUrgent(stage, 1);
}

// Three messages, newest first, the second with a line break in its text.
KIVO_SCREENSHOT("urgent-popup-three-messages")
{
    return grabUrgent(stage, 3);
}

// Eight messages: five rows high with the scroll bar, one row selected, ages
// from seconds to a year, markup shown as text.
KIVO_SCREENSHOT("urgent-popup-scrolling-selected")
{
    return grabUrgent(stage, 8, 1);
}
