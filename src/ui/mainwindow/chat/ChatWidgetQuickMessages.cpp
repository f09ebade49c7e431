/*
 * Opens the quick messages popup, adds texts to it and reloads it on request. The popup is made on
 * first use by a factory handed in from outside, then kept in m_quickMessagePopup and shared by
 * the button and the save entry. Until the factory is set, neither of the two is connected.
 */
#include "ui/mainwindow/chat/ChatWidget.h"

#include "core/connect/RiruDodevar.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"

#include <QPushButton>

// The quick messages drop-down under the composer's button.

void ChatWidget::setQuickMessageViewFactory(QuickMessageView::Factory factory)
{
    // A popup that already exists is kept; a new factory matters only while there is none. The
    // unique connections below let this be called again without handling a click twice.
    m_quickMessageViewFactory = std::move(factory);
    // Until a drop-down can be made the button and the menu entry have
    // nothing to open.
    connect(ui->quickMessageButton, &QPushButton::clicked, this, &ChatWidget::onQuickMessageButtonClicked,
            Qt::UniqueConnection);
    connect(this, &ChatWidget::saveAsQuickMessageTriggered, this, &ChatWidget::onSaveAsQuickMessageTriggered,
            Qt::UniqueConnection);
}

namespace {

QuickMessageView* ensureQuickMessageView(std::unique_ptr<QuickMessageView>& view,
                                         const QuickMessageView::Factory& factory, WebClient* webClient,
                                         ChatWidget* pane)
{
    // The callback holds a bare pointer to the pane, so the view must not call it after the pane
    // is gone.
    if (!view && factory)
        view.reset(factory(webClient, [pane](const QString& html) { pane->onQuickMessageClicked(html); }));
    if (!view)
        QLOG_WARN() << "No quick messages drop-down to open";
    return view.get();
}

} // namespace

void ChatWidget::onQuickMessageButtonClicked()
{
    WebClient* webClient = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    QuickMessageView* view = ensureQuickMessageView(m_quickMessagePopup, m_quickMessageViewFactory, webClient, this);
    if (!view)
        return;
    view->show2();
    view->setFocusToTableView();
    // Its bottom edge just above the button, at the pane's left edge.
    QWidget* popup = view->widget();
    const QPoint buttonTop = ui->quickMessageButton->mapToGlobal(QPoint(0, 0));
    // With the button's top at y 700 and a popup 300 high, the popup starts at y 400.
    popup->move(mapToGlobal(QPoint(0, 0)).x() + 5, buttonTop.y() - popup->height());
}

void ChatWidget::onSaveAsQuickMessageTriggered(const QString& text)
{
    WebClient* webClient = m_riruDodevar ? m_riruDodevar->webClient() : nullptr;
    // Saving may be the first use, so the view is made here if needed, but it is not shown.
    if (QuickMessageView* view =
            ensureQuickMessageView(m_quickMessagePopup, m_quickMessageViewFactory, webClient, this))
        view->prepend(text);
}

void ChatWidget::onGotQuickMessages()
{
    // Without a popup there is nothing to refresh, and none is made for it.
    if (m_quickMessagePopup)
        m_quickMessagePopup->reloadQuickMessages();
}
