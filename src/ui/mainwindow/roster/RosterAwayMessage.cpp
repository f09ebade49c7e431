/*
 * Opens the away-message editor and turns its acceptance into a presence change. A click makes the
 * popup if there is none, fills it from the stored user and shows it; its accepted signal leads
 * back here, where the message and forwarding id it holds go to the web client.
 */
#include "ui/mainwindow/roster/RosterAwayMessage.h"

#include "ui/mainwindow/roster/SetAwayMessagewidget.h"

#include "dao/KivoUserDao.h"
#include "webclient/WebClient.h"

#include <QSqlDatabase>

RosterAwayMessage::RosterAwayMessage(QObject* parent)
    : QObject(parent)
{
}

RosterAwayMessage::~RosterAwayMessage() = default;

void RosterAwayMessage::setWebClient(WebClient* webClient)
{
    m_webClient = webClient;
    // A popup that already exists is told of the new client here; one made later gets it when it
    // is created.
    if (m_popup)
        m_popup->setWebClient(webClient);
}

void RosterAwayMessage::setAnchor(QWidget* anchor)
{
    m_anchor = anchor;
}

void RosterAwayMessage::onAwayClicked()
{
    if (!m_popup) {
        m_popup = std::make_unique<SetAwayMessagewidget>();
        m_popup->setWebClient(m_webClient);
        connect(m_popup.get(), &SetAwayMessagewidget::accepted, this, &RosterAwayMessage::onAwayPopupAccepted);
        m_popup->show();
    }
    // Always from what is stored: edits dismissed earlier are not kept.
    const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
    m_popup->setMessage(me.presenceMessage);
    m_popup->setForwardingKivoId(me.forwardingKivoId);
    m_popup->show();
    m_popup->setFocus(Qt::PopupFocusReason);
    // pos() is relative to the anchor's parent, so the parent maps it; the popup has no parent and
    // is moved in screen coordinates.
    if (m_anchor && m_anchor->parentWidget())
        m_popup->move(m_anchor->parentWidget()->mapToGlobal(m_anchor->pos()));
}

void RosterAwayMessage::onAwayPopupAccepted()
{
    if (m_webClient)
        m_webClient->setPresenceStatus(KivoUser::Away, m_popup->message(), m_popup->forwardingKivoId(), true);
}
