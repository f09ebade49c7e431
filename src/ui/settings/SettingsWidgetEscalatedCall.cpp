// The "Escalated Call" page of the settings window: where and when the
// service turns an unanswered message into a phone call. The server keeps
// the setting; the page shows the copy the user configuration stored and
// sends the form when the page is left with something else in it.

#include "ui/settings/SettingsWidget.h"

#include "dao/KeyValueDao.h"
#include "ui_SettingsEscalatedCallPage.h"
#include "ui_SettingsWidget.h"
#include "webclient/WebClient.h"
#include "json/qt-json/Json.h"

#include <QLayout>
#include <QSqlDatabase>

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
    populateEscalatedCallSettings();
}

void SettingsWidget::populateEscalatedCallSettings()
{
    // A user configuration arriving while the user edits the page must not
    // take the edits away: they go when the page is left.
    if (!sameEscalatedCall(escalatedCallForm(), m_shownEscalatedCall))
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
    // Compared with the stored copy, which changes only when the user
    // configuration comes again: until then every leaving sends a change again.
    if (sameEscalatedCall(form, loadEscalatedCallSettings()))
        return;
    m_webClient->updateEscalatedCallNotifyInfo(form);
    // Handed to the service: the configuration it answers with may show.
    m_shownEscalatedCall = form;
}
