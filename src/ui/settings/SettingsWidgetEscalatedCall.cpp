// The "Escalated Call" page of the settings window: where and when the
// service turns an unanswered message into a phone call. The server keeps
// the setting; the page shows the copy the user configuration stored and
// sends the form when the page is left with something else in it. A change
// the service does not take is said on the page, and the form keeps what the
// user typed until the user sends it again or puts the saved setting back;
// with the window out of sight it is said over the main window too, until
// she answers there or on the page.

#include "ui/settings/SettingsWidget.h"

#include "dao/KeyValueDao.h"
#include "qslog/QsLog.h"
#include "ui_SettingsEscalatedCallPage.h"
#include "ui_SettingsWidget.h"
#include "webclient/WebClient.h"
#include "widget/PopupSheet.h"
#include "json/qt-json/Json.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSqlDatabase>
#include <QVBoxLayout>

namespace {

const char escalatedCallKey[] = "escalated_call";

// The stored copy; a missing row or a value that is no JSON object gives
// the defaults (no number, no time window).
WebClient::EscalatedCallSettings loadEscalatedCallSettings()
{
    const QString stored = KeyValueDao::select(QLatin1String(escalatedCallKey), QSqlDatabase::database());
    if (stored.isEmpty())
        return {};
    bool ok = false;
    const QVariant parsed = Json::parse(stored, ok);
    if (!ok || parsed.type() != QVariant::Map)
        return {};
    return WebClient::EscalatedCallSettings::fromMap(parsed.toMap());
}

bool sameEscalatedCall(const WebClient::EscalatedCallSettings& form, const WebClient::EscalatedCallSettings& other)
{
    return form.escalateWeekdays == other.escalateWeekdays &&
           form.escalateWeeknights == other.escalateWeeknights &&
           form.escalateWeekends == other.escalateWeekends &&
           form.escalationNumber == other.escalationNumber.trimmed();
}

} // namespace

void SettingsWidget::setupEscalatedCallPage()
{
    escalatedCallUi = std::make_unique<Ui::SettingsEscalatedCallPage>();
    auto* page = new QWidget(ui->escaledCallPage);
    escalatedCallUi->setupUi(page);
    ui->escaledCallPage->layout()->addWidget(page);

    // The refusal, under the form it concerns; hidden until there is one.
    m_escalatedCallRefusal = new QFrame(page);
    m_escalatedCallRefusal->setObjectName(QStringLiteral("escalatedCallRefusalFrame"));
    m_escalatedCallRefusal->setStyleSheet(QStringLiteral(
        "#escalatedCallRefusalFrame { background: #fdecea; border: 1px solid #e0a39c; border-radius: 4px; }"));
    auto* refusalLayout = new QVBoxLayout(m_escalatedCallRefusal);
    m_escalatedCallRefusalLabel = new QLabel(m_escalatedCallRefusal);
    m_escalatedCallRefusalLabel->setObjectName(QStringLiteral("escalatedCallRefusalLabel"));
    // The service's words are text, never markup.
    m_escalatedCallRefusalLabel->setTextFormat(Qt::PlainText);
    m_escalatedCallRefusalLabel->setWordWrap(true);
    refusalLayout->addWidget(m_escalatedCallRefusalLabel);
    auto* buttons = new QHBoxLayout;
    auto* retry = new QPushButton(tr("Send Again"), m_escalatedCallRefusal);
    retry->setObjectName(QStringLiteral("escalatedCallRetryButton"));
    auto* discard = new QPushButton(tr("Keep Saved Setting"), m_escalatedCallRefusal);
    discard->setObjectName(QStringLiteral("escalatedCallDiscardButton"));
    buttons->addStretch();
    buttons->addWidget(discard);
    buttons->addWidget(retry);
    refusalLayout->addLayout(buttons);
    m_escalatedCallRefusal->hide();
    auto* pageLayout = qobject_cast<QVBoxLayout*>(page->layout());
    // Above the spacer that closes the page.
    pageLayout->insertWidget(pageLayout->count() - 1, m_escalatedCallRefusal);
    connect(retry, &QPushButton::clicked, this, &SettingsWidget::sendRefusedEscalatedCallAgain);
    connect(discard, &QPushButton::clicked, this, &SettingsWidget::keepSavedEscalatedCall);
    populateEscalatedCallSettings();
}

void SettingsWidget::sendRefusedEscalatedCallAgain()
{
    // What the form holds: the refused values, or the user's edit of them.
    sendEscalatedCall(escalatedCallForm());
}

void SettingsWidget::keepSavedEscalatedCall()
{
    m_escalatedCallRefused = false;
    m_escalatedCallRefusal->hide();
    dropEscalatedCallRefusalNotice();
    m_shownEscalatedCall = escalatedCallForm();
    populateEscalatedCallSettings();
}

bool SettingsWidget::isEscalatedCallRefusalShown() const
{
    return m_escalatedCallRefused;
}

void SettingsWidget::populateEscalatedCallSettings()
{
    // A user configuration arriving while the user edits the page, while a
    // change is on its way or after the service refused one must not take
    // the user's form away: it goes when the page is left, or stays until
    // the user chooses.
    if (m_escalatedCallSending || m_escalatedCallRefused ||
        !sameEscalatedCall(escalatedCallForm(), m_shownEscalatedCall))
        return;
    const WebClient::EscalatedCallSettings stored = loadEscalatedCallSettings();
    m_shownEscalatedCall = stored;
    m_shownEscalatedCall.escalationNumber = stored.escalationNumber.trimmed();
    escalatedCallUi->escalatedCallPhoneNumberLineEdit->setText(stored.escalationNumber);
    escalatedCallUi->escalatedCallWeekdaysCheckBox->setChecked(stored.escalateWeekdays);
    escalatedCallUi->escalatedCallWeeknightsCheckBox->setChecked(stored.escalateWeeknights);
    escalatedCallUi->escalatedCallWeekendsCheckBox->setChecked(stored.escalateWeekends);
}

WebClientEscalatedCallSettings SettingsWidget::escalatedCallForm() const
{
    WebClient::EscalatedCallSettings form;
    form.escalationNumber = escalatedCallUi->escalatedCallPhoneNumberLineEdit->text().trimmed();
    form.escalateWeekdays = escalatedCallUi->escalatedCallWeekdaysCheckBox->isChecked();
    form.escalateWeeknights = escalatedCallUi->escalatedCallWeeknightsCheckBox->isChecked();
    form.escalateWeekends = escalatedCallUi->escalatedCallWeekendsCheckBox->isChecked();
    return form;
}

void SettingsWidget::updateEscalatedCallIfApplicable()
{
    const WebClient::EscalatedCallSettings form = escalatedCallForm();
    if (!m_webClient)
        return;
    // A refused form waits for the user's choice; an edit of it is a new change.
    if (m_escalatedCallRefused && sameEscalatedCall(form, m_refusedEscalatedCall))
        return;
    // Compared with the stored copy, which changes only when the user
    // configuration comes again: until then every leaving sends a change again.
    if (sameEscalatedCall(form, loadEscalatedCallSettings()))
        return;
    sendEscalatedCall(form);
}

void SettingsWidget::sendEscalatedCall(const WebClientEscalatedCallSettings& form)
{
    if (!m_webClient)
        return;
    m_escalatedCallRefused = false;
    m_escalatedCallRefusal->hide();
    dropEscalatedCallRefusalNotice();
    m_escalatedCallSending = true;
    // Handed to the service: the configuration it answers with may show.
    m_shownEscalatedCall = form;
    m_webClient->updateEscalatedCallNotifyInfo(
        form,
        [this, form](const KivoWebError& error, const QVariant&) {
            m_escalatedCallSending = false;
            if (error.isError())
                showEscalatedCallRefusal(form, error.toString());
        },
        this);
}

void SettingsWidget::showEscalatedCallRefusal(const WebClientEscalatedCallSettings& refused, const QString& reason)
{
    m_escalatedCallRefused = true;
    m_refusedEscalatedCall = refused;
    // The form keeps what the user typed (the refused form, or a later edit
    // of it); what the service still uses is the stored copy.
    m_shownEscalatedCall = loadEscalatedCallSettings();
    m_shownEscalatedCall.escalationNumber = m_shownEscalatedCall.escalationNumber.trimmed();
    const QString number = m_shownEscalatedCall.escalationNumber;
    const QString text = tr("The service did not take this change: %1\nUrgent calls still go to %2.")
                             .arg(reason, number.isEmpty() ? tr("no number") : number);
    m_escalatedCallRefusalLabel->setText(text);
    m_escalatedCallRefusal->show();
    // Where the user made the change: the window goes back to that page
    // now when it shows, else when it shows next.
    if (m_currentPage != EscalatedCall)
        setCurrentCategory(EscalatedCall);
    if (!isVisible())
        tellEscalatedCallRefusalOutOfSight(text);
}

void SettingsWidget::setNoticeWindow(QWidget* window)
{
    if (m_noticeWindow)
        m_noticeWindow->removeEventFilter(this);
    m_noticeWindow = window;
    if (window)
        window->installEventFilter(this);
}

PopupSheet* SettingsWidget::escalatedCallRefusalNotice() const
{
    return m_escalatedCallRefusalNotice;
}

void SettingsWidget::tellEscalatedCallRefusalOutOfSight(const QString& text)
{
    // The window was closed before the answer came (or the idle lock hid
    // it): urgent calls would go on to the old number while the user
    // believes the new one.
    if (!m_noticeWindow) {
        QLOG_WARN() << "A refused escalated call change has no window to be told over";
        return;
    }
    dropEscalatedCallRefusalNotice();
    PopupSheet* sheet = PopupSheet::warningPopup(m_noticeWindow, tr("Escalated Call Not Changed"), text,
                                                 QStringLiteral("escalated call refused"));
    sheet->setObjectName(QStringLiteral("escalatedCallRefusalNotice"));
    sheet->setPrimaryActionText(tr("Send Again"));
    sheet->setSecondaryActionText(tr("Keep Saved Setting"));
    sheet->setPrimaryAction([this] { sendRefusedEscalatedCallAgain(); });
    sheet->setSecondaryAction([this] { keepSavedEscalatedCall(); });
    sheet->setAnswerRequired(true);
    sheet->setWindowModality(Qt::WindowModal);
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    m_escalatedCallRefusalNotice = sheet;
    showEscalatedCallRefusalNotice();
}

void SettingsWidget::showEscalatedCallRefusalNotice()
{
    // Never over a hidden window: the idle lock's form would show it, and
    // with it what the session holds. The window's showing brings it.
    PopupSheet* sheet = m_escalatedCallRefusalNotice;
    if (!sheet || sheet->isVisible() || !m_noticeWindow || !m_noticeWindow->isVisible())
        return;
    sheet->show();
    sheet->raise();
}

void SettingsWidget::dropEscalatedCallRefusalNotice()
{
    // Answered, here or on the page: the other one goes.
    if (PopupSheet* sheet = m_escalatedCallRefusalNotice.data()) {
        m_escalatedCallRefusalNotice = nullptr;
        sheet->hide();
        sheet->deleteLater();
    }
}
