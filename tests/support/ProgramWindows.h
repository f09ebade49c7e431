#pragma once

#include "ui/mainwindow/roster/RecentItemRole.h"
#include "ui/mainwindow/roster/RecentListWidget.h"
#include "ui/mainwindow/roster/RosterWidget.h"
#include "widget/NewMessagePopup.h"

#include <QApplication>
#include <QListWidget>

namespace kivo::test {

// What a signed-in program's windows show, read the same way by a test in
// the program's process and by the GUI driver that runs a second program.

// The first conversation row of the recent list (the others are "Show earlier" and headers).
inline QListWidgetItem* conversationRow(RosterWidget* roster)
{
    RecentListWidget* list = roster->recentList();
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->data(ConversationIdRole).toInt() > 0)
            return list->item(i);
    return nullptr;
}

// When the shown new-message popup put up its row from the sender; -1 while none shows.
inline qint64 popupRowFrom(const QString& kivoId)
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* popup = qobject_cast<NewMessagePopup*>(widget);
        auto* rows = popup ? popup->findChild<QListWidget*>() : nullptr;
        if (!rows || !popup->isVisible())
            continue;
        for (int i = 0; i < rows->count(); ++i)
            if (rows->item(i)->data(NewMessagePopup::KivoIdRole).toString() == kivoId)
                return rows->item(i)->data(NewMessagePopup::InsertedAtSteadyRole).toLongLong();
    }
    return -1;
}

} // namespace kivo::test
