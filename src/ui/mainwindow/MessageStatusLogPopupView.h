#pragma once

#include "ui/MessageStatusLogPopup.h"
#include "ui/mainwindow/chat/MessageStatusLogView.h"

// The status-log popup as the chat pane's details window: the main window
// hands the pane a factory of these, since the pane's library cannot make the
// popup itself.
class MessageStatusLogPopupView : public MessageStatusLogView
{
public:
    QWidget* widget() override { return &m_popup; }
    void setWindowTitle(const QString& title) override { m_popup.setWindowTitle(title); }
    void setHorizontalHeader(const QString& first, const QString& second) override
    {
        m_popup.setHorizontalHeader(first, second);
    }
    void clear() override { m_popup.clear(); }
    void addRow(const QString& field, const QString& value) override { m_popup.addRow(field, value); }
    void populate(int messageId, const QString& messageUuid, const QString& conversationUuid,
                  int totalRecipientCount) override
    {
        m_popup.populate(messageId, messageUuid, conversationUuid, totalRecipientCount);
    }

private:
    // A window of its own, kept for the pane's lifetime.
    MessageStatusLogPopup m_popup;
};
