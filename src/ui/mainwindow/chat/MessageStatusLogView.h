#pragma once

#include <QString>

class QWidget;

// The two-column window the pane shows a message's status log and the open
// conversation's details in. The main window's status-log popup provides it
// (the pane's library sits below the main window's, so it cannot make that
// popup itself); the pane makes one on first use through the factory it was
// given and keeps it for its lifetime.
class MessageStatusLogView
{
public:
    virtual ~MessageStatusLogView() = default;

    // The window itself, shown, moved and sized by the pane.
    virtual QWidget* widget() = 0;
    virtual void setWindowTitle(const QString& title) = 0;
    virtual void setHorizontalHeader(const QString& first, const QString& second) = 0;
    virtual void clear() = 0;
    virtual void addRow(const QString& field, const QString& value) = 0;
    // The message's id rows and its status log from the database.
    virtual void populate(int messageId, const QString& messageUuid, const QString& conversationUuid,
                          int totalRecipientCount) = 0;
};
