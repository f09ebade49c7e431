#pragma once

#include "ui/mainwindow/QuickMessagePopup.h"
#include "ui/mainwindow/chat/QuickMessageView.h"

// The quick messages popup as the chat pane's drop-down: the main window
// hands the pane a factory of these, since the pane's library cannot make the
// popup itself.
class QuickMessagePopupView : public QuickMessageView
{
public:
    QuickMessagePopupView(WebClient* webClient, const Chosen& chosen) : m_popup(webClient, nullptr)
    {
        QObject::connect(&m_popup, &QuickMessagePopup::quickMessageClicked, &m_popup, chosen);
    }

    QWidget* widget() override { return &m_popup; }
    void show2() override { m_popup.show2(); }
    void setFocusToTableView() override { m_popup.setFocusToTableView(); }
    void prepend(const QString& text) override { m_popup.prepend(text); }
    void reloadQuickMessages() override { m_popup.reloadQuickMessages(); }

    QuickMessagePopup* popup() { return &m_popup; }

private:
    // A window of its own, kept for the pane's lifetime.
    QuickMessagePopup m_popup;
};
