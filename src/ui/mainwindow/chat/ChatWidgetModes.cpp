// The composer's modes beside plain messages: pager broadcasts, asking for a
// measurement and answering such a request, replying to one participant of a
// broadcast, the priority boxes with the acknowledgement request, the emoji
// picker with its switch, and quick messages put into the input.

#include "ui/mainwindow/chat/ChatWidget.h"

#include "connect/ChatMessageModel.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/KivoUserDao.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "util/Settings.h"
#include "widget/Toast.h"
#include "models/KivoUser.h"
#include "qslog/QsLog.h"
#include "ui/mainwindow/chat/ChatWidgetForm.h"
#include "ui/mainwindow/chat/MeasurementDialog.h"
#include "ui/mainwindow/chat/NewConversationHintFrame.h"
#include "widget/ModalLoop.h"
#include "widget/PopupSheet.h"
#include "widget/RichText.h"
#include "widget/SoundManager.h"
#include "widget/WidgetUtil.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QSignalBlocker>
#include <QTextEdit>
#include <QWebFrame>
#include <QWebView>

namespace {

// Serves as the type in the answer's payload and as the exact word a menu entry must start with,
// so changing it affects both.
const QString glucose = QStringLiteral("Glucose");
// Read at set-up and written by setEmoticonsEnabled. A different key would lose the choice already
// stored.
const QString emoticonsKey = QStringLiteral("ChatWidget/emoticonsEnabled");

} // namespace

// Needs the form's widgets and m_measurementMenu to exist, and must run once: a second run would
// connect each slot twice.
void ChatWidget::setUpComposerModes()
{
    m_emoticonsEnabled = kx::SettingsFile::value(emoticonsKey, true).toBool();
    // toggled also fires when code changes a box, so resetPriority passes through
    // onPriorityToggled as well.
    for (QCheckBox* box : {ui->forYourInformationCheckBox, ui->asapCheckBox, ui->urgentCheckBox})
        connect(box, &QCheckBox::toggled, this, &ChatWidget::onPriorityToggled);
    // clicked, unlike toggled, stays silent when code sets the box. The tick that Urgent forces is
    // therefore not recorded as the user's own request.
    connect(ui->requireAcknowledgementcheckBox, &QCheckBox::clicked, this,
            &ChatWidget::onRequireAcknowledgementcheckBoxToggled);
    connect(m_measurementMenu, &QMenu::triggered, this, &ChatWidget::onMeasurementMenuTriggered);
    // The button and the link in the strip lead to the same slot, which works out which mode to
    // end.
    connect(ui->cancelSendButton, &QPushButton::clicked, this, &ChatWidget::cancelInputAreaHintFrame);
    connect(ui->inputAreaHintLabel, &QLabel::linkActivated, this, &ChatWidget::cancelInputAreaHintFrame);
    connect(this, &ChatWidget::respondToParticipantTriggered, this, &ChatWidget::respondToParticipant);
    // The answer runs a modal dialog: not from inside the page's link handling.
    connect(this, &ChatWidget::measurementRequestClicked, this, &ChatWidget::handleMeasurementRequest,
            Qt::QueuedConnection);
    connect(ui->emoticonButton, &QPushButton::clicked, this, &ChatWidget::onEmoticonButtonClicked);
    if (!m_emoticonsEnabled)
        ui->emoticonButton->setIcon(QIcon(QStringLiteral(":/gfx/mainwindow/chat/chat-input-smiley-off.png")));
}

bool ChatWidget::isPagerBroadcastMode() const
{
    return isPagerMode() && isSentBroadcast();
}

// The strip above the input is shared; when a mode that borrowed it ends,
// pager mode gets it back.
void ChatWidget::restoreInputAreaHint()
{
    // Only the pager warning is written back here. Outside pager mode the strip is just hidden,
    // and the next mode sets its own text before showing it.
    if (isPagerMode()) {
        ui->inputAreaHintLabel->setText(tr("Sending unsecure messages to pager. Please do not include any "
                                           "patient information."));
        ui->inputAreaHintFrame->show();
    } else {
        ui->inputAreaHintFrame->hide();
    }
}

// --- Asking for a measurement ------------------------------------------------

QString ChatWidget::defaultRequestMeasurementText() const
{
    // Built from m_measurementType, so the type must be set before the call. The same text is
    // later compared with the input to tell whether the user changed it.
    return tr("Please take the %1 measurement test and reply ASAP").arg(m_measurementType);
}

void ChatWidget::onMeasurementMenuTriggered(QAction* action)
{
    setRequestMeasurementMode(true, action->text());
}

// Turning the mode on fills the strip and, if the input is blank, the default request. Turning it
// off undoes both but keeps whatever the user wrote.
void ChatWidget::setRequestMeasurementMode(bool on, const QString& actionText)
{
    if (on) {
        // Takes the text up to the first space, so an entry "Glucose now" gives the type
        // "Glucose", while the strip shows the entry in full.
        const QString type = actionText.section(QLatin1Char(' '), 0, 0);
        // Returns before anything is changed, so the strip, the input and a mode already on stay
        // as they were.
        if (type != glucose) {
            PopupSheet::execWarning(window(), tr("This feature is not implemented yet"));
            return;
        }
        m_measurementType = glucose;
        // The label shows HTML, so the entry's text is escaped. The link's target has no meaning
        // of its own, since the connected slot takes no argument.
        ui->inputAreaHintLabel->setText(
            QStringLiteral("<html><head>%1</head><body>").arg(NewConversationHintFrame::labelStyleSheet()) +
            tr("Requesting <strong>%1</strong>. <a href='broadcast'>Cancel</a>").arg(RichText::escape(actionText)) +
            QStringLiteral("</body></html>"));
        if (ui->textEdit->toPlainText().trimmed().isEmpty())
            ui->textEdit->setPlainText(defaultRequestMeasurementText());
        ui->inputAreaHintFrame->show();
        return;
    }
    // Without this check, turning off a mode that is not on would take the strip away from the
    // mode that is using it.
    if (m_measurementType.isEmpty())
        return;
    // Must come before the type is cleared, because the default text is built from it. Only an
    // untouched default is removed.
    if (ui->textEdit->toPlainText().trimmed() == defaultRequestMeasurementText())
        ui->textEdit->clear();
    m_measurementType.clear();
    restoreInputAreaHint();
}

// --- Answering a measurement request -----------------------------------------

QVariantMap ChatWidget::glucoseAnswerPayload(int value, const QString& condition, const QDateTime& time)
{
    // Carries the same three values as glucoseAnswerText in a form for programs: the value stays a
    // number and the time is in ISO format. An empty condition is kept as an empty string.
    return {{QStringLiteral("type"), QStringLiteral("measurement_response")},
            {QStringLiteral("measurement"),
             QVariantMap{{QStringLiteral("type"), glucose},
                         {QStringLiteral("value"), value},
                         {QStringLiteral("condition"), condition},
                         {QStringLiteral("time"), time.toString(Qt::ISODate)}}}};
}

// A value of 110 without a condition gives two lines, "Glucose Measurement: 110 mg/dL" and the
// test time. A condition adds its own line between them.
QString ChatWidget::glucoseAnswerText(int value, const QString& condition, const QDateTime& time)
{
    QString text = tr("Glucose Measurement: %1 mg/dL\n").arg(value);
    if (!condition.isEmpty())
        text += tr("Condition: ") + condition + QLatin1Char('\n');
    // A clinical time must not be read two ways: the date is written
    // year-month-day.
    return text + tr("Test time: ") + time.toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Asks for the value in a dialog, builds text and payload from it, looks up the request and sends
// the answer to its sender. The steps after the dialog run only if it was accepted and both dialog
// and pane still exist.
void ChatWidget::handleMeasurementRequest(const QString& type, const QString& messageUuid)
{
    // Ignores case and looks at the beginning only, so "GLUCOSE" and "glucose fasting" are both
    // accepted.
    if (!type.toLower().startsWith(QLatin1String("glucose"))) {
        // The type is the requester's text.
        PopupSheet::execWarning(window(), QString(),
                                tr("Unsupported measurement type: ") + type,
                                tr("Unsupported measurement type (not logged)"));
        return;
    }
    // On the heap behind guards: a logout meanwhile closes it (as Cancel),
    // and this pane may go with its window after it.
    const QPointer<ChatWidget> self(this);
    const QPointer<MeasurementDialog> dialog(new MeasurementDialog(this));
    dialog->showGlucoseMeasurement();
    // The guards are checked after the loop has returned, as either object may be gone by then. No
    // member may be used before accepted is known to be true.
    const bool accepted = ModalLoop::exec(dialog) == QDialog::Accepted && dialog && self;
    // The entries are copied out here because the dialog is deleted right after.
    const int value = accepted ? dialog->glucoseValue() : 0;
    const QString condition = accepted ? dialog->glucoseCondition() : QString();
    // If the dialog has already gone with the pane, the guard yields null and the delete does
    // nothing.
    delete dialog.data();
    if (!accepted)
        return;

    // One reading of the clock serves both text and payload, so they cannot name different times.
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTime();
    core::connect::SendMessageParams params;
    params.text = glucoseAnswerText(value, condition, now);
    params.payload = glucoseAnswerPayload(value, condition, now);
    // The priority boxes belong to the message in the composer and have no effect on this answer.
    params.priority = core::connect::ChatMessage::Normal;
    params.ackRequired = false;

    // The user has entered a clinical value: whatever keeps it from going
    // out is said, with the value, so it can be passed on another way.
    const QString lost = tr("Your answer (%1 mg/dL) was not sent.").arg(value);
    const core::connect::ChatMessagePtr request =
        core::connect::DBHelperConversation::getMessageWithUuid(messageUuid, QSqlDatabase::database());
    if (!request) {
        QLOG_ERROR() << "Measurement answer: no request message" << messageUuid;
        PopupSheet::execWarning(
            window(), QString(),
            tr("Cannot answer the measurement request: the request is no longer stored.\n") + lost,
            tr("Cannot answer the measurement request: the request is no longer stored "
               "(the value not logged)"));
        return;
    }
    // Recipient, subject and conversation come from the stored request and not from the open
    // conversation, which may have changed while the dialog was up.
    params.to = request->fromUserId;
    params.subject = request->subject;
    params.conversationId = request->conversationId;
    params.responseToMessageUuid = request->metadata.uuid;

    QString error;
    // A null m_riruDodevar counts as a failed send. The error is then empty, and the warning falls
    // back to "the message was refused".
    const std::shared_ptr<core::connect::ChatMessage> message =
        m_riruDodevar ? m_riruDodevar->sendMessage(params, &error) : nullptr;
    if (!message) {
        QLOG_ERROR() << "Measurement answer not sent:" << error;
        PopupSheet::execWarning(window(), QString(),
                                tr("Cannot send the measurement answer: %1\n")
                                        .arg(error.isEmpty() ? tr("the message was refused") : error) +
                                    lost,
                                tr("Cannot send the measurement answer (the value not logged)"));
        return;
    }
    // Reached only when sendMessage has returned a message, so a failed answer never appears among
    // the sent ones.
    m_messageModel->append(*message);
    emit chatMessageSent(*message);
    if (SoundManager* sounds = SoundManager::instance())
        sounds->playSound(SoundManager::SendMessageEvent);
}

// --- Replying to one participant ---------------------------------------------

bool ChatWidget::isRespondToMode() const
{
    return !m_respondToKivoId.isEmpty();
}

void ChatWidget::respondToParticipant(const QString& kivoId)
{
    // Cancelling clears m_respondToKivoId, so it has to come before the new id is stored. It also
    // resets the button and the strip from an earlier reply.
    cancelRespondingToParticipant();
    m_respondToKivoId = kivoId;
    onRespondToParticipantTriggered();
}

// Shows the reply mode for the id already stored in m_respondToKivoId, and gives the id up if no
// such user is found.
void ChatWidget::onRespondToParticipantTriggered()
{
    if (m_respondToKivoId.isEmpty())
        return;
    const KivoUser user = KivoUserDao::selectOneBy(KivoUserDao::KivoId, m_respondToKivoId, QSqlDatabase::database());
    if (user.kivoId.isEmpty()) {
        // Nobody known to answer: the message keeps going to everyone.
        m_respondToKivoId.clear();
        return;
    }
    // The display name goes into HTML and is escaped, so that characters such as "<" appear as
    // written.
    ui->inputAreaHintLabel->setText(
        QStringLiteral("<html><head>%1</head><body>").arg(NewConversationHintFrame::labelStyleSheet()) +
        tr("Responding to <strong>%1</strong> only. You can <a href='broadcast'>continue broadcast</a> instead.")
            .arg(RichText::escape(user.displayName())) +
        QStringLiteral("</body></html>"));
    ui->inputAreaHintFrame->show();
    ui->sendButton->setText(tr("Respond"));
    ui->textEdit->setFocus(Qt::OtherFocusReason);
}

// Does nothing outside the mode, so respondToParticipant can call it unconditionally without
// disturbing a strip that belongs to another mode.
void ChatWidget::cancelRespondingToParticipant()
{
    if (!isRespondToMode())
        return;
    m_respondToKivoId.clear();
    ui->sendButton->setText(tr("Send"));
    ui->cancelSendButton->hide();
    restoreInputAreaHint();
}

void ChatWidget::cancelInputAreaHintFrame()
{
    // One call ends one mode, with the reply checked first. When only the pager warning is
    // showing, neither branch applies and it stays.
    if (isRespondToMode())
        cancelRespondingToParticipant();
    else if (isRequestMeasurementMode())
        setRequestMeasurementMode(false, QString());
}

// --- Priority and acknowledgement --------------------------------------------

void ChatWidget::onPriorityToggled(bool checked)
{
    if (checked) {
        // sender() is set only while a signal is being delivered, so this slot must be reached
        // through the boxes' toggled signal and not by a direct call.
        auto* box = qobject_cast<QCheckBox*>(sender());
        // Unchecking the other boxes would otherwise call this slot again for each of them. The
        // blockers end with this block, before the acknowledgement box is adjusted.
        const QSignalBlocker fyi(ui->forYourInformationCheckBox);
        const QSignalBlocker asap(ui->asapCheckBox);
        const QSignalBlocker urgent(ui->urgentCheckBox);
        for (QCheckBox* each : {ui->forYourInformationCheckBox, ui->asapCheckBox, ui->urgentCheckBox})
            each->setChecked(each == box);
    }
    // Urgent forces the acknowledgement and locks the box, but leaves m_acknowledgementRequested
    // alone. If the user had not asked for one, moving from Urgent to ASAP therefore unticks and
    // unlocks the box again.
    if (ui->urgentCheckBox->isChecked()) {
        ui->requireAcknowledgementcheckBox->setChecked(true);
        ui->requireAcknowledgementcheckBox->setEnabled(false);
    } else {
        ui->requireAcknowledgementcheckBox->setEnabled(true);
        ui->requireAcknowledgementcheckBox->setChecked(m_acknowledgementRequested);
    }
    setPlaceholderText();
}

void ChatWidget::onRequireAcknowledgementcheckBoxToggled(bool checked)
{
    m_acknowledgementRequested = checked;
}

void ChatWidget::resetPriority()
{
    // The acknowledgement box has to be last: unchecking Urgent runs onPriorityToggled, which may
    // tick it again from m_acknowledgementRequested.
    for (QCheckBox* box : {ui->forYourInformationCheckBox, ui->asapCheckBox, ui->urgentCheckBox,
                           ui->requireAcknowledgementcheckBox})
        box->setChecked(false);
    // The box reports only the user's clicks: a cleared box is no request.
    m_acknowledgementRequested = false;
}

// --- Emoji -------------------------------------------------------------------

bool ChatWidget::setEmoticonsEnabled(bool enabled)
{
    // An unchanged value counts as success without a write or a redraw.
    if (enabled == m_emoticonsEnabled)
        return true;
    // The setting is stored first, so if that fails the icon, the flag and the page still agree on
    // the old value.
    if (!kx::SettingsFile::setValue(emoticonsKey, enabled))
        return false;
    ui->emoticonButton->setIcon(QIcon(QStringLiteral(":/gfx/mainwindow/chat/chat-input-smiley") +
                                      (enabled ? QString() : QStringLiteral("-off")) + QStringLiteral(".png")));
    // Set before the messages are rendered again below.
    m_emoticonsEnabled = enabled;

    if (m_messageModel->rowCount() == 0)
        return true;
    QWebFrame* frame = ui->webView2->page()->mainFrame();
    // Must be read before setEmptyHtml discards the page. It is put back once all the rows are in
    // again.
    const int scroll = frame->scrollBarValue(Qt::Vertical);
    setEmptyHtml();
    determineMessageHistoryAndSetLabelText();
    // The model keeps its rows, so each is passed to the insertion slot as a range of one, in
    // order, to rebuild the page.
    for (int row = 0; row < m_messageModel->rowCount(); ++row)
        onMessageModelRowsInserted(QModelIndex(), row, row, false);
    frame->setScrollBarValue(Qt::Vertical, scroll);
    return true;
}

void ChatWidget::onEnableEmoticonsToggled(bool enabled)
{
    if (setEmoticonsEnabled(enabled))
        return;
    // Puts the check box back to the value still in force. Should that raise the toggle again,
    // setEmoticonsEnabled finds no change and returns true, so there is no loop.
    if (m_emoticonsPopup)
        m_emoticonsPopup->setCheckBoxChecked(m_emoticonsEnabled);
    Toast::showWarning(Settings::notSavedText(QStringLiteral("The emoji switch")));
}

void ChatWidget::onEmoticonButtonClicked()
{
    // Built on the first click and kept for later ones. It has no parent widget, so
    // m_emoticonsPopup is its owner.
    if (!m_emoticonsPopup) {
        m_emoticonsPopup = std::make_unique<EmoticonsPopup>(nullptr);
        m_emoticonsPopup->populate();
        // Set before the toggle is connected, so the initial state is not taken for a choice by
        // the user.
        m_emoticonsPopup->setCheckBoxChecked(m_emoticonsEnabled);
        connect(m_emoticonsPopup.get(), &EmoticonsPopup::enableEmoticonsToggled, this,
                &ChatWidget::onEnableEmoticonsToggled);
        connect(m_emoticonsPopup.get(), &EmoticonsPopup::buttonClicked, this, &ChatWidget::onEmoticonClicked);
    }
    // Placed before it shows, so it never appears where it was last.
    WidgetUtil::centerOnActiveWindow(m_emoticonsPopup.get());
    m_emoticonsPopup->show();
}

void ChatWidget::onEmoticonClicked(const QString& emoticonText)
{
    if (m_emoticonsPopup)
        m_emoticonsPopup->hide();
    // The picker's image tag of the emoji: sending turns it back into its character.
    ui->textEdit->insertHtml(emoticonText);
    ui->textEdit->setFocus(Qt::OtherFocusReason);
}

// --- Quick messages ----------------------------------------------------------

QString ChatWidget::quickMessageHtml(const QString& message)
{
    // The drop-down hands the message on escaped already; escaping it again
    // would show "&amp;" where the user wrote "&".
    QString html = message + QLatin1Char(' ');
    // HTML treats a line break in the source as a space, so it has to become a tag: "Call me\nnow"
    // turns into "Call me<br/>now" plus the trailing space, after which the user can type on.
    html.replace(QLatin1Char('\r'), QStringLiteral("<br/>"));
    html.replace(QLatin1Char('\n'), QStringLiteral("<br/>"));
    return html;
}

// The message must arrive already escaped, since it is inserted as HTML. A blank one inserts
// nothing, but the input still gets the focus.
void ChatWidget::onQuickMessageClicked(const QString& message)
{
    if (!message.trimmed().isEmpty())
        ui->textEdit->insertHtml(quickMessageHtml(message));
    ui->textEdit->setFocus(Qt::OtherFocusReason);
}
