// The composer: what happens when the user sends, the one attachment the
// input may hold, files dropped on the pane, the placeholder that names the
// send key, and the pager character limit.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/AttachmentManager.h"
#include "core/connect/RiruDodevar.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "emoji/Emoticon.h"
#include "dao/MultiPartyChatDao.h"
#include "dao/OnCallGroupsDao.h"
#include "dao/SipContactDao.h"
#include "models/Conversation.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"
#include "models/OnCallGroup.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "util/FileUtil.h"
#include "widget/DisplayText.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"
#include "widget/SoundManager.h"
#include "widget/Toast.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextImageFormat>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int maximumTextLength = 20000;
constexpr qint64 maximumAttachmentSize = 20 * 1024 * 1024;

QSqlDatabase mainConnection()
{
    return QSqlDatabase::database();
}

// Programs are refused whatever case their suffix is written in; other
// script and installer types are refused as well, since a recipient opens an
// attachment with a double click.
bool isRefusedSuffix(const QString& fileName)
{
    static const QStringList refused{QStringLiteral("exe"), QStringLiteral("bat"), QStringLiteral("cmd"),
                                     QStringLiteral("msi"), QStringLiteral("sh")};
    return refused.contains(QFileInfo(fileName).suffix().toLower());
}

// The picture shown for an attachment in the input: the image itself scaled
// into the preview square, or the icon of its file type with its name.
constexpr int previewSide = 74;

// The name of an attachment's image in the input, and of its preview among
// the document's resources.
QString attachmentUrl(const QString& path)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded);
}

// A file that is no picture: its type's icon marked with its suffix (a
// desktop without an icon theme gives every type the same blank page) over
// its name, as the message shows it once sent.
QPixmap filePreview(const QString& path)
{
    constexpr int iconSide = 48;
    constexpr int widest = 2 * previewSide;
    const QFileInfo info(path);
    const QFont font = QApplication::font();
    const QFontMetrics metrics(font);
    const QString name = DisplayText::elided(info.fileName(), metrics, widest, Qt::ElideMiddle);
    const int width = std::max(iconSide, metrics.horizontalAdvance(name));
    QPixmap preview(width, iconSide + 4 + metrics.height());
    preview.fill(Qt::transparent);
    QPainter painter(&preview);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect icon((width - iconSide) / 2, 0, iconSide, iconSide);
    core::connect::AttachmentManager::iconForPath(path).paint(&painter, icon);
    const QString suffix = DisplayText::leading(info.suffix(), 4).toUpper();
    if (!suffix.isEmpty()) {
        QFont small = font;
        small.setBold(true);
        small.setPixelSize(11);
        const QRect badge(icon.left() + 4, icon.bottom() - 18, iconSide - 8, 15);
        painter.fillRect(badge, QColor(0x00, 0x69, 0xA6));
        painter.setFont(small);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, suffix);
    }
    painter.setFont(font);
    painter.setPen(QColor(0x3B, 0x42, 0x56));
    painter.drawText(QRect(0, iconSide + 4, width, metrics.height()), Qt::AlignHCenter | Qt::AlignTop, name);
    return preview;
}

QPixmap attachmentPreview(const QString& path)
{
    const QImage image = core::connect::AttachmentManager::maybeCreateThumbnail(path, previewSide);
    if (!image.isNull())
        return QPixmap::fromImage(image);
    return filePreview(path);
}

} // namespace

// --- Attachments -------------------------------------------------------------

QString ChatWidget::checkAttachment(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists() || !info.isFile()) {
        QLOG_ERROR() << "Cannot attach nonexisting file:" << path;
        return tr("Cannot attach file: it does not exist");
    }
    if (info.size() > maximumAttachmentSize) {
        QLOG_ERROR() << "Cannot attach file because it's too big:" << path;
        return tr("This file is too big, maximum size is ") +
               FileUtil::humanReadableSize(maximumAttachmentSize, 0);
    }
    if (isRefusedSuffix(info.fileName())) {
        QLOG_ERROR() << "Cannot attach file because it's an executable:" << path;
        return tr("Sending executable files is not allowed");
    }
    return QString();
}

void ChatWidget::onAttachButtonClicked()
{
    // The folder of the file chosen last, for every pane of the process.
    static QString recentDir;
    const QPointer<ChatWidget> self(this);
    const QString path = ModalLoop::getOpenFileName(this, tr("Select attachment"), recentDir);
    if (!self)
        return;
    if (path.isEmpty()) {
        QLOG_SUPPO() << "No file to attach selected";
        return;
    }
    if (hasAttachmentInTextEdit() &&
        (!PopupSheet::execQuestion(window(), tr("Do you want to replace the existing attachment?\n"
                                                "(Only one attachment per message is allowed)")) ||
         !self))
        return;
    recentDir = QFileInfo(path).absolutePath();
    attachFile(path);
}

bool ChatWidget::hasAttachmentInTextEdit() const
{
    QString html = ui->textEdit->toHtml();
    return !removeAttachmentsFromHtml(&html).isEmpty();
}

bool ChatWidget::attachFile(const QString& path)
{
    if (path.isEmpty()) {
        QLOG_ERROR() << "Trying to attach file with empty path";
        return false;
    }
    const QString error = checkAttachment(path);
    if (!error.isEmpty()) {
        PopupSheet::execWarning(window(), error);
        return false;
    }
    if (ui->textEdit->toPlainText().isEmpty()) {
        ui->textEdit->setPlainText(QStringLiteral(" "));
        setTextCursorAtEnd();
    }
    // Never the path: a file's name may be patient data.
    QLOG_SUPPO() << "Attaching file of" << QFileInfo(path).size() << "bytes";
    // One attachment at a time: a new one replaces the one shown.
    QString html = ui->textEdit->toHtml();
    if (!removeAttachmentsFromHtml(&html).isEmpty()) {
        ui->textEdit->setHtml(html);
        setTextCursorAtEnd();
    }

    const QFileInfo info(path);
    const QString src = attachmentUrl(path);
    const QPixmap preview = attachmentPreview(info.absoluteFilePath());
    ui->textEdit->document()->addResource(QTextDocument::ImageResource, QUrl(src), preview);
    QTextImageFormat image;
    image.setName(src);
    image.setWidth(preview.width());
    image.setHeight(preview.height());
    image.setToolTip(RichText::fromPlainText(info.fileName()));
    // Inserted beside a selection, never over it: the selected text is typed
    // text the user did not ask to replace.
    QTextCursor cursor = ui->textEdit->textCursor();
    cursor.clearSelection();
    cursor.insertImage(image);
    ui->textEdit->setFocus(Qt::OtherFocusReason);
    return true;
}

QStringList ChatWidget::removeAttachmentsFromHtml(QString* html, QStringList* paths)
{
    static const QRegularExpression image(QStringLiteral("<img[^>]*src=\"([^\"]*)\"[^>]*>"),
                                          QRegularExpression::CaseInsensitiveOption);
    QStringList found;
    QString cleaned;
    int from = 0;
    QRegularExpressionMatchIterator it = image.globalMatch(*html);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QTextDocument decoder;
        decoder.setHtml(match.captured(1));
        const QUrl url(decoder.toPlainText());
        if (!url.isLocalFile())
            continue;
        found.append(url.toLocalFile());
        cleaned += html->midRef(from, match.capturedStart() - from);
        from = match.capturedEnd();
    }
    cleaned += html->midRef(from);
    *html = cleaned;
    if (paths)
        *paths += found;
    return found;
}

bool ChatWidget::acceptsDroppedFiles() const
{
    return !isPagerMode() && ui->attachButton->isEnabled();
}

void ChatWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // A pager carries text only, and a composer turned off takes no file, as
    // its attach button does not; recipients may still be dropped on both.
    const QMimeData* data = event->mimeData();
    if ((data->hasUrls() && acceptsDroppedFiles()) || data->hasFormat(QStringLiteral("application/contact")) ||
        data->hasFormat(QStringLiteral("application/group")))
        event->acceptProposedAction();
    else
        QFrame::dragEnterEvent(event);
}

void ChatWidget::dropEvent(QDropEvent* event)
{
    const QSet<QString> recipientsBefore = userListToKivoIdSet(m_contacts);
    if (dropRecipient(event->mimeData())) {
        // Other recipients make another conversation. A pager reaches one
        // person, so it is no pager conversation; and a composer turned off
        // for the recipients before is turned on, the send checking the new
        // ones.
        if (userListToKivoIdSet(m_contacts) != recipientsBefore) {
            if (isPagerMode())
                setPagerMode(false, QString());
            setInputFieldsEnabled(true);
            setPlaceholderText();
        }
        event->acceptProposedAction();
        return;
    }
    if (!acceptsDroppedFiles()) {
        QFrame::dropEvent(event);
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        event->acceptProposedAction();
        attachFile(url.toLocalFile());
        return;
    }
    QFrame::dropEvent(event);
}

// --- The input ---------------------------------------------------------------

QString ChatWidget::sendKeyCombinationString() const
{
    return sendKeyOption() == SendOnEnter ? tr("Press Enter") : tr("Hold Shift key and press Enter");
}

void ChatWidget::setPlaceholderText()
{
    // A composer turned off shows why in this place; a change of priority or
    // of the send key must not hide the reason.
    if (!ui->textEdit->isEnabledTo(this))
        return;
    QString kind;
    if (ui->forYourInformationCheckBox->isChecked())
        kind = tr(" fyi");
    else if (ui->asapCheckBox->isChecked())
        kind = tr("n asap");
    else if (ui->urgentCheckBox->isChecked())
        kind = tr("n urgent");
    ui->textEdit->setPlaceholderText(tr("Type a") + kind + tr(" message here. ") + sendKeyCombinationString() +
                                     tr(" to send"));
}

void ChatWidget::setTextCursorAtEnd()
{
    ui->textEdit->moveCursor(QTextCursor::End);
}

void ChatWidget::onInputTextChanged()
{
    // The input itself keeps to the limit, typed or pasted.
    if (isPagerMode())
        updateCharLimitLabel();
}

void ChatWidget::updateCharLimitLabel()
{
    const int left = m_charLimit - ui->textEdit->toPlainText().size();
    ui->charLimitLabel->setText(left <= 0
                                    ? QStringLiteral("<html><span style='color: red'>%1</span></html>")
                                          .arg(tr("Character limit reached"))
                                    : tr("Characters left: %1").arg(left));
}

// --- Group warnings ----------------------------------------------------------

bool ChatWidget::showSendingToGroupWarnings(const QString& groupKivoId)
{
    const int members = KivoGroupDao::memberCount(groupKivoId, QString(), mainConnection());
    if (members == 0) {
        PopupSheet::execWarning(window(), tr("Cannot send to an empty group"));
        return false;
    }
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, groupKivoId, mainConnection());
    if (group.groupType == KivoGroup::OnCall) {
        const QList<OnCallGroup::Shift> shifts = OnCallGroupsDao::groupWithId(groupKivoId, mainConnection())
                                                     .shiftsAt(m_clock ? m_clock() : QDateTime::currentDateTime());
        if (shifts.isEmpty() || shifts.first().allMembers().isEmpty()) {
            PopupSheet::execWarning(
                window(), tr("This On Call group has no active members at the moment. Cannot send the message"));
            return false;
        }
    }
    if (m_currentConversation.largeGroupAccepted() || !m_respondToKivoId.isEmpty() || isReceivedBroadcast() ||
        members <= 10)
        return true;
    m_currentConversation.acceptLargeGroup();
    return PopupSheet::execQuestion(
        window(), tr("You are about to send a message to a group with %1 recipients. Are you sure?").arg(members));
}

// --- Sending -----------------------------------------------------------------

void ChatWidget::sendMessage()
{
    // One send at a time waits in a shown conversation (the pane is off meanwhile).
    if (shownPendingSend())
        return;
    // The message is never copied to the clipboard: it may hold patient data.
    if (ui->doneParticipantsEditButton->isVisible()) {
        if (m_currentConversation.id != 0) {
            PopupSheet::execWarning(window(),
                                    PopupSheet::Text::markup(
                                        tr("Please first finish editing conversation by clicking the <b>%1</b> or "
                                           "<b>%2</b> buttons at the top.")
                                            .arg(RichText::escape(ui->doneParticipantsEditButton->text()),
                                                 RichText::escape(ui->cancelParticipantsEditButton->text()))));
            return;
        }
        if (!onDoneEditParticipantsClicked())
            return;
    }
    if (m_contacts.isEmpty()) {
        PopupSheet::execWarning(window(), tr("No contact(s) selected"));
        return;
    }

    // The typed input stays in the composer until the message is really
    // sent, so a refused send never loses the text or the attachment.
    const QString typedHtml = ui->textEdit->toHtml();
    QString cleanedHtml = typedHtml;
    QStringList attachments;
    removeAttachmentsFromHtml(&cleanedHtml, &attachments);
    // Emoji travel as characters: the pictures go back to the characters.
    cleanedHtml = Emoticon::replaceImageTagWithUTF16(cleanedHtml);
    QTextDocument cleaned;
    cleaned.setHtml(cleanedHtml);

    core::connect::SendMessageParams params;
    params.conversationUuid = m_currentConversation.newConversationUuid;
    params.text = cleaned.toPlainText().trimmed();
    params.subject = ui->subjectLineEdit->text().trimmed();
    params.priority = ui->forYourInformationCheckBox->isChecked() ? core::connect::ChatMessage::Fyi
                      : ui->asapCheckBox->isChecked()             ? core::connect::ChatMessage::Asap
                      : ui->urgentCheckBox->isChecked()           ? core::connect::ChatMessage::Urgent
                                                                  : core::connect::ChatMessage::Normal;
    params.ackRequired = ui->requireAcknowledgementcheckBox->isChecked() ||
                         params.priority == core::connect::ChatMessage::Urgent;
    params.attachmentPath = attachments.value(0);

    if (params.attachmentPath.isEmpty() && params.text.isEmpty()) {
        QLOG_ERROR() << "No attachment neither text to send";
        return;
    }
    if (params.text.size() > maximumTextLength) {
        QLOG_ERROR() << "The entered text is too long:" << params.text.size() << "characters";
        PopupSheet::execWarning(this, tr("The entered text is too long"));
        return;
    }
    if (!m_measurementType.isEmpty())
        params.payload = QVariantMap{{QStringLiteral("type"), QStringLiteral("measurement_request")},
                                     {QStringLiteral("measurement"),
                                      QVariantMap{{QStringLiteral("type"), m_measurementType}}}};

    const QSet<QString> ids = userListToKivoIdSet(m_contacts);

    // A recipient that may not be written to keeps the conversation and the
    // typed text as they are: the warning says what to change.
    if (!verifyRecipientsAreAllowed(ids))
        return;

    const bool toOpenConversation =
        PendingSend::goesToShownConversation(m_currentConversation, params.subject, ids);
    if (ids.size() == 1 && !passesSingleRecipientChecks(*ids.begin()))
        return;
    // Where the text was kept while it was typed.
    const QString typedKey = draftKey();
    const QString multipartyKivoId = m_currentConversation.baseline().kivoId;
    const PendingSend::Route route =
        PendingSend::route(toOpenConversation,
                           !toOpenConversation && !multipartyKivoId.isEmpty() &&
                               MultiPartyChatDao::existsWithId(multipartyKivoId, mainConnection()),
                           ids.size(), m_contacts.first().kivoId.isEmpty());

    PendingSend waiting;
    waiting.params = params;
    waiting.composerHtml = typedHtml;
    waiting.recipients = ids;
    if (route == PendingSend::Route::ParticipantChange) {
        // The shown multiparty chat takes the new recipients and subject; the
        // message follows once the service has changed it.
        waiting.waitsFor = PendingSend::WaitsFor::ParticipantChange;
        waiting.conversationId = m_currentConversation.id;
        waiting.multipartyKivoId = multipartyKivoId;
        waiting.draftKey = typedKey;
        beginPendingSend(waiting);
        return;
    }

    if (route != PendingSend::Route::ShownConversation) {
        clearConversationForOtherRecipients();
        determineMessageHistoryAndSetLabelText();
        m_currentConversation.subject = params.subject;
        m_currentConversation.participantIds = ids;
        for (const KivoContact& contact : qAsConst(m_contacts))
            m_currentConversation.contacts.insert(contact);
        params.conversationUuid = m_currentConversation.newConversationUuid;
        waiting.params.conversationUuid = params.conversationUuid;
        // A new conversation's text is kept under its recipients until the
        // service has made it.
        waiting.draftKey = draftKeyFor(QString(), ids);

        if (route == PendingSend::Route::GroupChatCreation) {
            waiting.waitsFor = PendingSend::WaitsFor::GroupChatCreation;
            beginPendingSend(waiting);
            return;
        }
        if (route == PendingSend::Route::Invitation) {
            waiting.waitsFor = PendingSend::WaitsFor::Invitation;
            beginPendingSend(waiting);
            return;
        }
        m_currentConversation.kivoId = m_contacts.first().kivoId;
    }
    if (sendToCurrentConversation(params, toOpenConversation))
        m_typedTexts.remove(typedKey);
}

void ChatWidget::appendFakeMessage(const core::connect::SendMessageParams& params)
{
    core::connect::ChatMessage message;
    message.fromUserId = KivoUserDao::myKivoId();
    message.text = params.text;
    message.ackRequired = params.ackRequired;
    message.priority = params.priority;
    message.type = params.type;
    message.openedSent = true;
    const auto now =
        static_cast<unsigned int>((m_clock ? m_clock() : QDateTime::currentDateTime()).toSecsSinceEpoch());
    message.timestamp = now;
    message.lastSentAt = now;
    message.readAt = now;
    message.payload = params.payload;
    message.metadata = core::Metadata::createNew();
    if (!params.attachmentPath.isEmpty()) {
        auto attachment = core::connect::ChatMessageAttachmentSharedPtr::create();
        attachment->uuid = message.metadata.uuid;
        attachment->fileName = QFileInfo(params.attachmentPath).fileName();
        attachment->localPath = params.attachmentPath;
        attachment->originalPath = params.attachmentPath;
        attachment->status = core::connect::ChatMessageAttachment::Sending;
        attachment->thumbnail =
            core::connect::AttachmentManager::maybeCreateThumbnail(QFileInfo(params.attachmentPath));
        message.hasAttachment = true;
        message.addAttachment(attachment);
    }
    m_messageModel->clear();
    m_messageModel->append(message);
}

void ChatWidget::setComposerHtml(const QString& html)
{
    ui->textEdit->setHtml(html);
    // A cleared input drops its document's resources, the previews among
    // them; without its preview the image would be the file itself, read
    // whole by the input.
    QString copy = html;
    for (const QString& path : removeAttachmentsFromHtml(&copy))
        ui->textEdit->document()->addResource(QTextDocument::ImageResource, QUrl(attachmentUrl(path)),
                                              attachmentPreview(path));
    setTextCursorAtEnd();
}

bool ChatWidget::passesSingleRecipientChecks(const QString& kivoId)
{
    const SipContact contact =
        SipContactDao::selectOneBy(SipContactDao::ContactKivoId, kivoId, mainConnection());
    if (contact.contactType == SipContact::Group)
        return showSendingToGroupWarnings(kivoId);
    if (contact.contactType == SipContact::User)
        return !redirectedToForwardingTarget(kivoId);
    return true;
}

bool ChatWidget::redirectedToForwardingTarget(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
    const QString target = user.forwardingKivoId;
    if (m_currentConversation.forwardingQuestionAsked() || user.presenceStatus != KivoUser::Away ||
        target.isEmpty() || target == KivoUserDao::myKivoId())
        return false;
    // Asked once per conversation, whatever the answer.
    m_currentConversation.noteForwardingQuestionAsked();
    const QString targetName = forwardingTargetName(target);
    const QString question =
        tr("%1 has set message forwarding to %2, would you like to send a message to %2?")
            .arg(user.displayName(), targetName);
    const PopupSheet::Answer answer =
        PopupSheet::ask(window(), question, tr("Asking whether to send to the forwarding target (names not logged)"));
    if (answer == PopupSheet::Answer::Cancelled) {
        // Closed by a lock, logout or quit: nothing goes out, the draft stays
        // and the question comes again with the next send.
        m_currentConversation.forgetForwardingQuestion();
        return true;
    }
    if (answer == PopupSheet::Answer::No)
        return false;

    // The message moves to a new conversation with the target, as typed, for
    // the user to send again.
    const QString typedHtml = ui->textEdit->toHtml();
    const QString subject = ui->subjectLineEdit->text().trimmed();
    QCheckBox* priority = ui->forYourInformationCheckBox->isChecked() ? ui->forYourInformationCheckBox
                          : ui->asapCheckBox->isChecked()             ? ui->asapCheckBox
                          : ui->urgentCheckBox->isChecked()           ? ui->urgentCheckBox
                                                                      : nullptr;
    const bool acknowledgement = ui->requireAcknowledgementcheckBox->isChecked();
    QLOG_INFO() << "Message redirected from" << kivoId << "to the forwarding target" << target;
    ui->textEdit->clear();
    m_pendingChatKivoId = target;
    m_pendingChatContact = SipContactDao::selectOneBy(SipContactDao::ContactKivoId, target, mainConnection());
    m_pendingChatBroadcastType = 0;
    actuallyStartChatWithContact(target, false);
    setSubjectUi(QStringLiteral("FWD: ") + subject);
    setComposerHtml(typedHtml);
    if (priority)
        priority->setChecked(true);
    if (acknowledgement)
        ui->requireAcknowledgementcheckBox->setChecked(true);
    return true;
}

QString ChatWidget::forwardingTargetName(const QString& kivoId)
{
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, mainConnection());
    if (!user.kivoId.isEmpty())
        return user.displayName();
    const KivoGroup group = KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, mainConnection());
    if (!group.kivoId.isEmpty())
        return group.displayName(mainConnection());
    return tr("unknown contact (%1)").arg(kivoId);
}

std::shared_ptr<core::connect::ChatMessage> ChatWidget::sendToCurrentConversation(
    core::connect::SendMessageParams params, bool existing)
{
    if (!m_riruDodevar) {
        QLOG_ERROR() << "No chat engine to send with";
        return nullptr;
    }
    params.broadcastType = Conversation::BroadcastType(m_broadcastType);
    if (isSentBroadcast())
        params.broadcastType = isPagerMode() ? Conversation::BroadcastType(2) : Conversation::BroadcastType(1);

    if (m_currentConversation.takeStoreOnFirstSend()) {
        const Conversation conversation =
            m_riruDodevar->createConversation(m_currentConversation.kivoId, params.subject, params.broadcastType,
                                              m_currentConversation.newConversationUuid);
        if (conversation.id > 0)
            m_currentConversation.setConversation(conversation.id, conversation.conversationUuid);
    }

    params.to = m_respondToKivoId.isEmpty() ? m_currentConversation.kivoId : m_respondToKivoId;
    m_currentConversation.settleParticipants();
    params.conversationId = m_currentConversation.id;

    QString error;
    std::shared_ptr<core::connect::ChatMessage> message;
    if (isMultipartyAndUserNoLongerParticipant(params.to))
        error = tr("You are no longer a participant of this conversation");
    else
        message = m_riruDodevar->sendMessage(params, &error);
    if (!message) {
        if (error.isEmpty())
            error = params.attachmentPath.isEmpty() ? tr("Cannot send message") : tr("Cannot send attachment");
        QLOG_ERROR() << "Sending failed:" << error;
        PopupSheet::execWarning(window(), error);
        return nullptr;
    }

    if (message->conversationId != m_currentConversation.id) {
        const Conversation conversation =
            ConversationDao::selectOneBy(ConversationDao::Id, message->conversationId, mainConnection());
        m_currentConversation.setConversation(conversation.id, conversation.conversationUuid);
    }
    m_editParticipantsAction->setVisible(SipContactDao::typeForKivoId(m_currentConversation.kivoId,
                                                                      mainConnection()) != SipContact::Group);
    m_deleteConversationAction->setVisible(true);
    m_viewConversationDetailsAction->setVisible(true);
    if (!existing) {
        // A new multiparty chat's baseline takes the conversation it now has.
        m_currentConversation.baselineTakesStoredConversation();
        loadPreviousMessages(m_currentConversation.id, 0, false);
        emitConversationOpen(m_currentConversation.id);
        setSubjectUi(params.subject);
        setMuteConversationActionChecked(false);
    }
    if (m_messageModel->rowCount() == 1 && !message->attachments().empty() &&
        m_messageModel->at(0) && m_messageModel->at(0)->id == message->id)
        m_messageModel->clearButPreserveConversationId();
    if (!m_messageModel->message(message->metadata.uuid))
        m_messageModel->append(*message);
    emit chatMessageSent(*message);
    if (SoundManager* sounds = SoundManager::instance())
        sounds->playSound(SoundManager::SendMessageEvent);

    // Replying to one participant lasts across sends.
    const QString respondTo = m_respondToKivoId;
    resetInputWidgets();
    m_typedTexts.remove(m_currentConversation.kivoId);
    if (!respondTo.isEmpty())
        respondToParticipant(respondTo);
    return message;
}
