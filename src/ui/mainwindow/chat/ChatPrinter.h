#pragma once

#include "models/ChatMessage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPrinter>
#include <QSize>
#include <QString>
#include <QTextDocument>
#include <QUrl>

class QRect;
class QWidget;

// A conversation on paper or in a PDF file. The chat page itself is not
// printed: its bubbles and scripts mean nothing to a printer, so a plainer
// document for Qt's rich-text engine is written here, one table row per
// message, with the attachments' thumbnails as the document's own images
// (decoded off the GUI thread, each put in once it is).
// Everything that comes from a person or the network is escaped before it
// meets markup.
class ChatPrinter : public QObject
{
    Q_OBJECT

public:
    explicit ChatPrinter(QObject* parent = nullptr);

    // Builds the document text and registers the thumbnails; `conversationWith`
    // names the conversation in the preview's title only.
    void conversationToHtml(const QString& subject, const QString& ownName, const QString& conversationWith,
                            const QList<core::connect::ChatMessage*>& messages);
    QString html() const { return m_html; }
    const QTextDocument& document() const { return m_document; }

    // The whole flow: the preview, printing or export; returns when the
    // preview closes.
    static void printConversation(QWidget* parent, const QString& subject, const QString& ownName,
                                  const QString& conversationWith,
                                  const QList<core::connect::ChatMessage*>& messages);
    // The preview's size on a screen with that available area.
    static QSize previewSize(const QRect& available);

    // Thumbnails still being decoded, off the GUI thread, when the document was built.
    bool waitsForThumbnails() const { return !m_waitingThumbnails.isEmpty(); }

signals:
    // The printer refused the document (it could not be opened or written).
    void printFailed();
    // Thumbnails the document waited for are in it now.
    void thumbnailsArrived();

public slots:
    // Called for every repaint of the preview and once for the real print or
    // the export.
    void print(QPrinter* printer);

private:
    void onThumbnailDecoded(const QByteArray& key);

    QString m_html;
    QTextDocument m_document;
    // By the picture's key, the names of the images waiting for it.
    QHash<QByteArray, QList<QUrl>> m_waitingThumbnails;
};
