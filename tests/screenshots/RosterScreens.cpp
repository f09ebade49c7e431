// Screens of the roster's pages (src/ui/mainwindow/roster/): the on-call
// group's members by date, with its calendar and notes popups, on a database
// holding the on-call fixture of the roster tests and a fixed clock; the
// tabs' badge buttons and the recent list.

#include "Screenshots.h"

#include "OnCallFixture.h"

#include "CipherFiles.h"
#include "db/Database.h"
#include "db/DatabaseDriver.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "widget/KivoPopupFrame.h"
#include "widget/RecentPushButton.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>

using kivo::screenshots::Stage;
using namespace kivo::test;

namespace {

// A migrated database of its own in a temporary folder holding the fixture's
// people and on-call group, and the frame showing that group on a page
// window. The frame goes before the database.
class OnCallScreen
{
public:
    // The notes popups are wider than the roster: their screens need a wider window.
    explicit OnCallScreen(Stage& stage, QSize size = QSize(380, 720))
    {
        DatabaseDriver::registerDriver();
        m_database.setDatabasePath(m_folder.filePath(QStringLiteral("kivo.db")));
        m_database.setEncryptionKeyHexString(QString::fromStdString(hexKey));
        m_database.setMyKivoId(QStringLiteral("u100"));
        QString error;
        m_ready = m_folder.isValid() && m_database.open(&error) && storeOnCallPeople(m_database.database()) &&
                  OnCallGroupsDao::save(onCallGroups(), m_database.database());
        if (!m_ready)
            std::fprintf(stderr, "screenshots: no on-call database: %s\n", qPrintable(error));

        window = stage.blankWindow(size);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        m_frame = std::make_unique<OnCallGroupUserListFrame>(window);
        m_frame->setClock([this] { return clock; });
        m_frame->setGroup(onCallGroup());
        layout->addWidget(m_frame.get());
    }

    ~OnCallScreen()
    {
        m_frame.reset();
        OnCallGroupsDao::clearCache();
        m_database.close();
        KxDatabase::deleteDefaultInstance();
    }

    OnCallScreen(const OnCallScreen&) = delete;
    OnCallScreen& operator=(const OnCallScreen&) = delete;

    // The date with the clock at `now`; a null image when the database could not be made.
    OnCallGroupUserListFrame* show(const QDate& date, const QDateTime& now)
    {
        clock = now;
        m_frame->setSelectedDate(date);
        return m_ready ? m_frame.get() : nullptr;
    }

    QListWidget* list() const { return m_frame->findChild<QListWidget*>(QStringLiteral("listWidget")); }

    QWidget* window = nullptr;
    QDateTime clock;

private:
    QTemporaryDir m_folder;
    Database m_database;
    bool m_ready = false;
    std::unique_ptr<OnCallGroupUserListFrame> m_frame;
};

QImage grabList(Stage& stage, const QDate& date, const QDateTime& now, int selectRow = -1)
{
    OnCallScreen screen(stage);
    if (!screen.show(date, now))
        return QImage();
    if (selectRow >= 0)
        screen.list()->setCurrentRow(selectRow);
    return stage.grab(screen.window);
}

const QDate friday(2024, 3, 15);
const QDate saturday(2024, 3, 16);

} // namespace

// Saturday at 07:00, today: the Friday night duty is still on, highlighted
// and first; the day has notes.
KIVO_SCREENSHOT("oncall-list-today")
{
    return grabList(stage, saturday, at(2024, 3, 16, 7));
}

// Friday seen from the Wednesday before: in start order, nothing highlighted;
// the second member selected.
KIVO_SCREENSHOT("oncall-list-other-date")
{
    return grabList(stage, friday, at(2024, 3, 13, 12), 1);
}

// Saturday at 19:00, today: every duty is over, so "No one is OnCall" with the
// time stands on top, and today has no marker.
KIVO_SCREENSHOT("oncall-list-nobody-on-call-now")
{
    return grabList(stage, saturday, at(2024, 3, 16, 19));
}

// Sunday, today, without any duty.
KIVO_SCREENSHOT("oncall-list-no-members-today")
{
    return grabList(stage, QDate(2024, 3, 17), at(2024, 3, 17, 10));
}

namespace {

QImage grabNotes(Stage& stage, const std::function<KivoPopupFrame*(OnCallGroupUserListFrame*)>& open)
{
    OnCallScreen screen(stage, QSize(640, 720));
    OnCallGroupUserListFrame* frame = screen.show(saturday, at(2024, 3, 16, 7));
    if (!frame)
        return QImage();
    KivoPopupFrame* popup = open(frame);
    popup->centerOverWidget(screen.window);
    stage.waitFor([popup] { return popup->isVisible(); });
    return stage.grab(screen.window);
}

} // namespace

// A member's notes, markup in them shown as text.
KIVO_SCREENSHOT("oncall-member-notes-popup")
{
    return grabNotes(stage, [](OnCallGroupUserListFrame* frame) {
        return frame->showNotesPopup(QStringLiteral("u201"),
            OnCallGroupUserListFrame::notesHtml({QStringLiteral("Pager first\n<script>alert(1)</script>"),
                QStringLiteral("Not on holidays")}));
    });
}

// The day's notes under an empty tile, through the "Notes" button of the date line.
KIVO_SCREENSHOT("oncall-day-notes-popup")
{
    return grabNotes(stage, [](OnCallGroupUserListFrame* frame) {
        frame->findChild<QPushButton*>(QStringLiteral("dayNotesButton"))->click();
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* popup = qobject_cast<KivoPopupFrame*>(top); popup && popup->isVisible())
                return popup;
        }
        return static_cast<KivoPopupFrame*>(nullptr);
    });
}

// The roster's badge buttons: round badges at the right end, the login
// window's elongated one, and one without a count.
KIVO_SCREENSHOT("recent-push-buttons")
{
    QWidget* window = stage.blankWindow(QSize(360, 200));
    window->setStyleSheet(QStringLiteral("background: #143D67;"));
    auto* layout = new QVBoxLayout(window);
    const auto addButton = [window, layout](const QString& text, int badge, bool elongated) {
        auto* button = new RecentPushButton(window);
        button->setStyleSheet(QStringLiteral("RecentPushButton { color: white; border: 1px solid #0069A6; "
                                             "padding: 8px; text-align: left; }"));
        button->setIsLongitudinal(elongated);
        button->setText(text);
        button->setBadge(badge);
        layout->addWidget(button);
    };
    addButton(QStringLiteral("Recent"), 3, false);
    addButton(QStringLiteral("Conversations"), 12, false);
    addButton(QStringLiteral("Care Channels"), 0, false);
    addButton(QString(), 5, true);
    return stage.grab(window);
}

// Previews cut where an emoji sequence meets the row's edge: a family of
// four joined by zero-width joiners, a flag and a skin tone each show whole
// before the ellipsis or not at all.
KIVO_SCREENSHOT("recent-list-cut-between-characters")
{
    QWidget* window = stage.blankWindow(QSize(320, 290));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new RecentListWidget(window);
    layout->addWidget(list);
    const QString family = QString::fromUcs4(U"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    const QString flag = QString::fromUcs4(U"\U0001F1E9\U0001F1EA");
    const QString thumb = QString::fromUcs4(U"\U0001F44D\U0001F3FD");
    const struct
    {
        const char* title;
        QString preview;
    } rows[] = {
        {"Ward 4 team",
         QStringLiteral("Ward rota okay ") + family + QStringLiteral(" see you all on Monday")},
        {"Ward 4 nights",
         QStringLiteral("Ward rota is fine ") + family + family + QStringLiteral(" for Monday")},
        {"Exchange fellows",
         QStringLiteral("Welcome to the ward ") + flag + flag + flag + QStringLiteral(" team")},
        {"Joan Johnson", QStringLiteral("Labs are back, all normal ") + thumb + thumb + thumb + thumb},
    };
    for (const auto& row : rows) {
        const QString title = QString::fromLatin1(row.title);
        auto* item = new QListWidgetItem(title, list);
        item->setData(ContactKivoIdRole, title.toLower());
        item->setData(ContactTypeRole, 2);
        item->setData(UnreadCountRole, 1);
        item->setData(LastMessageTextRole, row.preview);
        item->setData(TimeTextRole, QStringLiteral("Mar 4, 2024\n9:15 am"));
        item->setData(ParticipantIdsRole, QStringList{title.toLower()});
    }
    return stage.grab(window);
}

// The recent list's rows, painted by the list's own painter.
KIVO_SCREENSHOT("recent-list-widget")
{
    QWidget* window = stage.blankWindow(QSize(320, 410));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* list = new RecentListWidget(window);
    layout->addWidget(list);
    list->addItem(QStringLiteral("Show earlier conversations"));
    list->item(0)->setForeground(QColor(QStringLiteral("#004C9B")));
    const struct
    {
        const char* title;
        int type;
        int unread;
        const char* preview;
    } rows[] = {
        {"Dr. Alice Moreau", 1, 2, "See you at rounds"},
        {"Cardiology on-call", 2, 0, "Echo is free after 3"},
        {"Ward 3 nurses", 2, -1, "Bed 7 discharged"},
        {"Bob Tran", 1, 0, "Thanks"},
        // Wider than the row: each ends with an ellipsis, no letter cut.
        {"Cardiology, Neurology and Intensive Care evening handover", 2, 3,
         "Patient in bed 12 transferred to intensive care after the evening review"},
    };
    for (const auto& row : rows) {
        const QString title = QString::fromLatin1(row.title);
        auto* item = new QListWidgetItem(title, list);
        item->setData(ContactKivoIdRole, title.toLower());
        item->setData(ContactTypeRole, row.type);
        item->setData(UnreadCountRole, row.unread);
        item->setData(LastMessageTextRole, QString::fromLatin1(row.preview));
        item->setData(TimeTextRole, QStringLiteral("Mar 4, 2024\n9:15 am"));
        item->setData(ParticipantIdsRole, QStringList{title.toLower()});
    }
    list->setCurrentRow(2);
    return stage.grab(window);
}
