#include "ui/mainwindow/chat/ChatPrinter.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "dao/KivoUserDao.h"
#include "models/ChatMessageAttachment.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ExtPrintPreviewDialog.h"
#include "util/picture/PictureCache.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"

#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QRect>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace {

// Thumbnails are printed small: they say what was attached, the file is the
// record.
constexpr int thumbnailSide = 64;

QString senderName(const core::connect::ChatMessage& message, const QString& ownName)
{
    if (message.isSentByUser())
        return ownName;
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, message.fromUserId, QSqlDatabase::database());
    // Someone no longer stored here is still named, by id.
    return user.kivoId.isEmpty() ? message.fromUserId : user.displayName();
}

} // namespace

ChatPrinter::ChatPrinter(QObject* parent) : QObject(parent)
{
    connect(PictureCache::instance(), &PictureCache::decoded, this, &ChatPrinter::onThumbnailDecoded);
}

void ChatPrinter::onThumbnailDecoded(const QByteArray& key)
{
    const auto waiting = m_waitingThumbnails.find(key);
    if (waiting == m_waitingThumbnails.end())
        return;
    const QImage picture = PictureCache::kept(key).image;
    for (const QUrl& name : waiting.value())
        m_document.addResource(QTextDocument::ImageResource, name, picture);
    m_waitingThumbnails.erase(waiting);
    // The document laid out its images' sizes before it had them.
    m_document.markContentsDirty(0, m_document.characterCount());
    emit thumbnailsArrived();
}

void ChatPrinter::conversationToHtml(const QString& subject, const QString& ownName, const QString&,
                                     const QList<core::connect::ChatMessage*>& messages)
{
    using core::connect::ChatMessage;
    QString text = QStringLiteral("<html><body>");
    if (!subject.isEmpty())
        text += QStringLiteral("<h1>re: ") + RichText::escape(subject) + QStringLiteral("</h1>");
    text += QStringLiteral("<table>");
    const KivoUser me = KivoUserDao::me(QSqlDatabase::database());
    for (const ChatMessage* message : messages) {
        if (!message)
            continue;
        text += QStringLiteral("<tr><td style=\"padding-bottom: 1ex; font-size: 12px\">");
        if (message->type == ChatMessage::Event) {
            // The sentence names people by what they are called, which anyone
            // can choose: it is text, never markup.
            text += QStringLiteral("<i>") +
                    RichText::escape(core::connect::RiruDodevar::chatEventToStringStatic(
                        message->text, message->fromUserId, me, nullptr)) +
                    QStringLiteral("</i>");
        } else if (message->type == ChatMessage::NormalType) {
            text += QStringLiteral("<strong>") + RichText::escape(senderName(*message, ownName)) +
                    QStringLiteral("</strong>:&nbsp;");
            // Emoji as the page draws them, as pictures: the fonts the rich-text
            // engine has draw a joined sequence (a family) as empty boxes.
            text += Emoticon::textToHtml(message->text, 16, nullptr, Emoticon::PictureSources::Paths)
                        .replace(QLatin1String("\r\n"), QLatin1String("<br/>"))
                        .replace(QLatin1Char('\n'), QStringLiteral("<br/>")) +
                    QStringLiteral("<br/>");
            if (message->hasAttachment) {
                text += QStringLiteral("<i>File attached:</i><br/>");
                for (const core::connect::ChatMessageAttachmentSharedPtr& attachment : message->attachments()) {
                    // A file not uploaded yet has no address; its id keeps the
                    // image names apart.
                    const QString name = QStringLiteral("thumb://") +
                                         (attachment->url.isEmpty()
                                              ? QStringLiteral("attachment-%1").arg(attachment->id)
                                              : attachment->url);
                    text += QStringLiteral("<img src=\"") + RichText::escape(name) + QStringLiteral("\" />&nbsp;") +
                            RichText::escape(attachment->fileName);
                    // Decoded off the GUI thread; one still being decoded comes into
                    // the document when it is (onThumbnailDecoded).
                    const PictureCache::Picture picture =
                        PictureCache::thumbnail(attachment->thumbnail.toLatin1(), thumbnailSide);
                    if (picture.pending)
                        m_waitingThumbnails[picture.key].append(QUrl(name));
                    else
                        m_document.addResource(QTextDocument::ImageResource, QUrl(name), picture.image);
                }
                text += QStringLiteral("<br/>");
            }
            text += QStringLiteral("<span style=\"color: gray; font-size: 11px\">") +
                    RichText::escape(ChatMessageModel::footerText(*message, true)) + QStringLiteral("</span>");
        }
        text += QStringLiteral("</td></tr>");
    }
    text += QStringLiteral("</table></body></html>");
    m_html = text;
}

void ChatPrinter::print(QPrinter* printer)
{
    if (!printer)
        return;
    if (m_document.isEmpty())
        m_document.setHtml(m_html);
    m_document.print(printer);
    if (printer->printerState() == QPrinter::Error) {
        QLOG_ERROR() << "Printing the conversation failed; output file:" << printer->outputFileName();
        emit printFailed();
    }
}

QSize ChatPrinter::previewSize(const QRect& available)
{
    return QSize(qMin(available.width(), 800), qMin(available.height(), 800));
}

void ChatPrinter::printConversation(QWidget* parent, const QString& subject, const QString& ownName,
                                    const QString& conversationWith,
                                    const QList<core::connect::ChatMessage*>& messages)
{
    QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 800, 800);
    // On the heap behind a guard: a logout meanwhile closes it, and its
    // parent may go with its window during the loop, taking it along.
    const QPointer<ExtPrintPreviewDialog> dialog(new ExtPrintPreviewDialog(parent));
    dialog->setWindowTitle(tr("Print Preview: conversation with ") + conversationWith);
    dialog->resize(previewSize(available));
    // The pages are made while the dialog runs: the printer goes after it.
    ChatPrinter printer;
    printer.conversationToHtml(subject, ownName, conversationWith, messages);
    connect(dialog, &QPrintPreviewDialog::paintRequested, &printer, &ChatPrinter::print);
    // Thumbnails decoded while the preview shows are drawn into it.
    connect(&printer, &ChatPrinter::thumbnailsArrived, dialog, [shown = dialog.data()] {
        if (QPrintPreviewWidget* preview = shown->findChild<QPrintPreviewWidget*>())
            preview->updatePreview();
    });
    // A printer that refused the pages is said so; the preview stays.
    ExtPrintPreviewDialog* shown = dialog;
    connect(&printer, &ChatPrinter::printFailed, dialog, [shown] {
        if (shown->printer()->outputFormat() == QPrinter::NativeFormat)
            PopupSheet::execWarning(shown, tr("Printing failed"),
                                    tr("The conversation could not be printed on %1.")
                                        .arg(shown->printer()->printerName()));
    });
    ModalLoop::exec(dialog);
    delete dialog.data();
}
