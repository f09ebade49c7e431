/*
 * Covers the details editor of QMessageBox with a text browser and keeps the two aligned through
 * an event filter. The browser is made once, by the first setDetailedHtml that finds an editor;
 * later calls only replace its page.
 */
#include "widget/MessageBox.h"
#include "widget/LinkOpener.h"

#include <QEvent>
#include <QTextBrowser>

MessageBox::MessageBox(QWidget* parent)
    : QMessageBox(parent)
{
}

void MessageBox::setDetailedHtml(const QString& html)
{
    // Must come first: setting a detailed text makes QMessageBox create the editor that findChild
    // looks for below.
    setDetailedText(html);
    if (!m_detailsBrowser) {
        // The details editor is QMessageBox's own; without one the box keeps
        // plain-text details.
        m_coveredEdit = findChild<QTextEdit*>();
        if (m_coveredEdit) {
            // A sibling of the editor, so both share one coordinate system and the geometry can be
            // copied unchanged.
            m_detailsBrowser = new QTextBrowser(m_coveredEdit->parentWidget());
            m_detailsBrowser->setGeometry(m_coveredEdit->geometry());
            m_detailsBrowser->setTextInteractionFlags(
                Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
            // With opening off, the browser still emits anchorClicked but does not navigate away
            // from the details.
            m_detailsBrowser->setOpenLinks(false);
            m_detailsBrowser->setOpenExternalLinks(false);
            m_coveredEdit->installEventFilter(this);
            connect(m_detailsBrowser, &QTextBrowser::anchorClicked, this, &MessageBox::onAnchorClicked);
            m_detailsBrowser->show();
        }
    }
    if (m_detailsBrowser)
        m_detailsBrowser->setHtml(html);
}

bool MessageBox::eventFilter(QObject* watched, QEvent* event)
{
    if (m_detailsBrowser && watched == m_coveredEdit) {
        if (event->type() == QEvent::Resize)
            m_detailsBrowser->resize(m_coveredEdit->size());
        else if (event->type() == QEvent::Move)
            m_detailsBrowser->move(m_coveredEdit->pos());
    }
    // The event is passed on, so the editor still handles its own moves and resizes.
    return QMessageBox::eventFilter(watched, event);
}

void MessageBox::onAnchorClicked(const QUrl& link)
{
    LinkOpener::open(this, link);
}
