/*
 * Walks the user through three pages (patient, visit, care team) and posts the result as one new
 * encounter. The Next button checks the page in view and moves on, and the step buttons go back
 * freely but forward only through the same checks. On the last page the checks lead to accept(),
 * which covers the form, sends it and leaves the dialog open. The answer comes back through the
 * event loop to onCreateFinished(), which closes the dialog on success or gives the form back for
 * another try. While a post is under way the sending label exists, and accept() and reject() both
 * go by it.
 */
#include "ui/fhir/FhirEncounterDialog.h"

#include "qslog/QsLog.h"
#include "ui/fhir/FhirParticipantsWidget.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "ui/fhir/SearchPatientsWidget.h"
#include "webclient/KivoWebError.h"
#include "webclient/WebClient.h"
#include "widget/DateEdit.h"
#include "widget/PopupSheet.h"
#include "widget/WidgetResources.h"
#include "widget/WizardStepBar.h"
#include "widget/WizardStepIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Popup titles that are not translated: this one heads the warnings of the step checks, the next
// one the outcome of the post.
const char* const validationTitle = "riruDODEVAR";
const char* const resultTitle = "kivo";

// Adds the field at the end of the layout, so the order of the calls is the order of the fields
// from top to bottom.
QLineEdit* lineEdit(QWidget* parent, QVBoxLayout* layout, const char* name, const QString& placeholder)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(300);
    layout->addWidget(edit);
    return edit;
}

} // namespace

FhirEncounterDialog::FhirEncounterDialog(WebClient* webClient, QWidget* parent)
    : QDialog(parent)
    , m_webClient(webClient)
{
    // Takes the question mark button out of the title bar, where the platform shows one.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setupForm();

    m_form.patientStackedWidget->setCurrentWidget(m_form.existingPatientTab);
    m_form.stackedWidget->setCurrentWidget(m_form.patientTab);
    m_form.patientButton->setChecked(true);

    m_form.searchPatientsWidget->setWebClient(webClient);
    // Next does the choosing here: onNextClicked() asks the search whether a patient is selected.
    m_form.searchPatientsWidget->setChooseSelectedPatientButtonVisible(false);

    m_form.periodStartDateEdit->setMinimumDate(QDate(2000, 1, 1));
    m_form.periodStartDateEdit->setDate(QDate::currentDate());
    // Set by hand because onPeriodStartDateChanged() is connected only further down and does not
    // see the date set above.
    m_form.periodEndDateEdit->setMinimumDate(m_form.periodStartDateEdit->date());

    // The place of a button in this list is its step number; onTabButtonClicked() compares it with
    // the index of the current page.
    m_tabButtons = m_form.tabsFrame->buttons();
    updateTabButtonIcons();

    connect(m_form.nextButton, &QPushButton::clicked, this, &FhirEncounterDialog::onNextClicked);
    connect(m_form.backToExistingPatientsButton, &QPushButton::clicked, this,
            &FhirEncounterDialog::showExistingPatientTab);
    connect(m_form.newPatientButton, &QPushButton::clicked, this, &FhirEncounterDialog::showNewPatientTab);
    // The finish mark is where the flow ends: it is connected to nothing.
    for (QToolButton* button : {m_form.patientButton, m_form.encounterButton, m_form.careTeamButton})
        connect(button, &QToolButton::clicked, this, &FhirEncounterDialog::onTabButtonClicked);
    connect(m_form.periodStartDateEdit, &DateEdit::dateChanged, this,
            &FhirEncounterDialog::onPeriodStartDateChanged);

    m_form.participantsWidget->appendMyselfUserAsCareCoordinator();
}

FhirEncounterDialog::~FhirEncounterDialog() = default;

// Creates the widgets and puts them in the form struct, without any connections or start values.
// The constructor uses those pointers right afterwards, so this has to run first.
void FhirEncounterDialog::setupForm()
{
    WidgetResources::ensureRegistered();
    setObjectName(QStringLiteral("FhirEncounterDialog"));
    setWindowTitle(tr("New Care Channel"));
    resize(529, 507);
    Form& f = m_form;
    auto* dialogLayout = new QVBoxLayout(this);
    // Only the bottom margin stays, so that the step bar and the pages reach the edges of the
    // dialog.
    dialogLayout->setContentsMargins(0, 0, 0, dialogLayout->contentsMargins().bottom());

    f.tabsFrame = new WizardStepBar({tr("Patient"), tr("Visit"), tr("Care Team"), tr("Done")}, this);
    f.tabsFrame->setObjectName(QStringLiteral("tabsFrame"));
    f.patientButton = f.tabsFrame->buttons().at(0);
    f.encounterButton = f.tabsFrame->buttons().at(1);
    f.careTeamButton = f.tabsFrame->buttons().at(2);
    f.doneButton = f.tabsFrame->buttons().at(3);
    f.patientButton->setObjectName(QStringLiteral("patientButton"));
    f.encounterButton->setObjectName(QStringLiteral("encounterButton"));
    f.careTeamButton->setObjectName(QStringLiteral("careTeamButton"));
    f.doneButton->setObjectName(QStringLiteral("doneButton"));
    dialogLayout->addWidget(f.tabsFrame);

    f.stackedWidget = new QStackedWidget(this);
    f.stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    f.stackedWidget->setAutoFillBackground(false);
    dialogLayout->addWidget(f.stackedWidget);

    // Patient: the search, or the new-patient form.
    f.patientTab = new QWidget;
    // The pages are made without a parent; the stacked widget takes ownership when they are added.
    // They must be added in the order patient, visit, care team, because page indexes 0, 1 and 2
    // are also used as the step numbers of the bar.
    f.patientTab->setObjectName(QStringLiteral("patientTab"));
    auto* patientLayout = new QVBoxLayout(f.patientTab);
    patientLayout->setContentsMargins(0, 0, 0, 0);
    f.patientStackedWidget = new QStackedWidget(f.patientTab);
    f.patientStackedWidget->setObjectName(QStringLiteral("patientStackedWidget"));
    patientLayout->addWidget(f.patientStackedWidget);

    f.existingPatientTab = new QWidget;
    f.existingPatientTab->setObjectName(QStringLiteral("existingPatientTab"));
    auto* existingLayout = new QVBoxLayout(f.existingPatientTab);
    existingLayout->setContentsMargins(0, 0, 0, 0);
    f.existingPatientWrapper = new QWidget(f.existingPatientTab);
    f.existingPatientWrapper->setObjectName(QStringLiteral("existingPatientWrapper"));
    f.existingPatientWrapper->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    f.existingPatientWrapper->setMinimumSize(200, 200);
    existingLayout->addWidget(f.existingPatientWrapper);
    auto* wrapperLayout = new QVBoxLayout(f.existingPatientWrapper);
    wrapperLayout->setSpacing(12);
    wrapperLayout->setContentsMargins(11, 0, 11, 0);
    auto* newPatientRow = new QHBoxLayout;
    // The stretching spacer pushes the button to the right edge.
    newPatientRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    f.newPatientButton = new QPushButton(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Plus-24.png")),
                                         tr("New Patient"), f.existingPatientWrapper);
    f.newPatientButton->setObjectName(QStringLiteral("newPatientButton"));
    newPatientRow->addWidget(f.newPatientButton);
    wrapperLayout->addLayout(newPatientRow);
    f.searchPatientsWidget = new SearchPatientsWidget(f.existingPatientWrapper);
    f.searchPatientsWidget->setObjectName(QStringLiteral("searchPatientsWidget"));
    f.searchPatientsWidget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    wrapperLayout->addWidget(f.searchPatientsWidget);
    f.patientStackedWidget->addWidget(f.existingPatientTab);

    f.newPatientTab = new QWidget;
    f.newPatientTab->setObjectName(QStringLiteral("newPatientTab"));
    auto* newLayout = new QVBoxLayout(f.newPatientTab);
    auto* backRow = new QHBoxLayout;
    f.backToExistingPatientsButton = new QPushButton(f.newPatientTab);
    f.backToExistingPatientsButton->setObjectName(QStringLiteral("backToExistingPatientsButton"));
    f.backToExistingPatientsButton->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    f.backToExistingPatientsButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Arrow-Left-24.png")));
    f.backToExistingPatientsButton->setIconSize(QSize(24, 24));
    backRow->addWidget(f.backToExistingPatientsButton);
    f.newPatientLabel = new QLabel(tr("Create a New Patient"), f.newPatientTab);
    f.newPatientLabel->setObjectName(QStringLiteral("newPatientLabel"));
    f.newPatientLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    backRow->addWidget(f.newPatientLabel);
    newLayout->addLayout(backRow);
    f.patientWidget = new FhirPatientWidget(f.newPatientTab);
    f.patientWidget->setObjectName(QStringLiteral("patientWidget"));
    f.patientWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    newLayout->addWidget(f.patientWidget);
    f.patientStackedWidget->addWidget(f.newPatientTab);
    f.stackedWidget->addWidget(f.patientTab);

    // Visit: period, visit number and the five parts of the location.
    f.encounterTab = new QWidget;
    f.encounterTab->setObjectName(QStringLiteral("encounterTab"));
    auto* visitLayout = new QVBoxLayout(f.encounterTab);
    visitLayout->setSpacing(12);
    auto* dateRow = new QHBoxLayout;
    f.periodStartDateEdit = new DateEdit(f.encounterTab);
    f.periodStartDateEdit->setObjectName(QStringLiteral("periodStartDateEdit"));
    f.periodStartDateEdit->setPlaceholderText(tr("Start Date (mm/dd/yyyy)"));
    f.periodEndDateEdit = new DateEdit(f.encounterTab);
    f.periodEndDateEdit->setObjectName(QStringLiteral("periodEndDateEdit"));
    f.periodEndDateEdit->setPlaceholderText(tr("End Date (mm/dd/yyyy)"));
    dateRow->addWidget(f.periodStartDateEdit);
    dateRow->addWidget(f.periodEndDateEdit);
    visitLayout->addLayout(dateRow);
    f.visitNumberLineEdit = lineEdit(f.encounterTab, visitLayout, "visitNumberLineEdit", tr("Visit Number"));
    f.locationLabel = new QLabel(tr("Location"), f.encounterTab);
    f.locationLabel->setObjectName(QStringLiteral("locationLabel"));
    visitLayout->addWidget(f.locationLabel);
    f.facilityLineEdit = lineEdit(f.encounterTab, visitLayout, "facilityLineEdit", tr("Facility"));
    f.buildingLineEdit = lineEdit(f.encounterTab, visitLayout, "buildingLineEdit", tr("Building"));
    f.floorLineEdit = lineEdit(f.encounterTab, visitLayout, "floorLineEdit", tr("Floor"));
    f.roomLineEdit = lineEdit(f.encounterTab, visitLayout, "roomLineEdit", tr("Room"));
    f.bedLineEdit = lineEdit(f.encounterTab, visitLayout, "bedLineEdit", tr("Bed"));
    // Takes up the spare height, so the fields stay together at the top when the dialog grows.
    visitLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    f.stackedWidget->addWidget(f.encounterTab);

    // Care team.
    f.careTeamTab = new QWidget;
    f.careTeamTab->setObjectName(QStringLiteral("careTeamTab"));
    auto* teamLayout = new QVBoxLayout(f.careTeamTab);
    f.participantsWidget = new FhirParticipantsWidget(f.careTeamTab);
    f.participantsWidget->setObjectName(QStringLiteral("participantsWidget"));
    f.participantsWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    f.participantsWidget->setMinimumHeight(100);
    teamLayout->addWidget(f.participantsWidget);
    f.stackedWidget->addWidget(f.careTeamTab);

    auto* nextRow = new QHBoxLayout;
    nextRow->setContentsMargins(11, nextRow->contentsMargins().top(), 11, nextRow->contentsMargins().bottom());
    nextRow->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    f.nextButton = new QPushButton(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Arrow-Right-24.png")), tr("Next"),
                                   this);
    f.nextButton->setObjectName(QStringLiteral("nextButton"));
    // As the default button it also answers the Enter key in the dialog's fields, so Enter runs
    // the same step checks as a click.
    f.nextButton->setDefault(true);
    // The arrow sits right of the text.
    f.nextButton->setLayoutDirection(Qt::RightToLeft);
    nextRow->addWidget(f.nextButton);
    dialogLayout->addLayout(nextRow);

    // The rules find their widgets by the object names given above, so a name changed there must
    // be changed here too. The bar's own rules are appended for the name its frame was given.
    setStyleSheet(QStringLiteral(
                      "QDialog#FhirEncounterDialog, FhirEncounterDialog, #stackedWidget, #existingPatientWrapper "
                      "{ background-color: #0078AD; } "
                      "#nextButton, #newPatientButton, #searchPatientsWidget QPushButton "
                      "{ border: none; color: white; padding: 7px; background-color: #004070; } "
                      "#searchPatientsWidget > #stackedWidget QLabel, #searchPatientsWidget QCheckBox { color: white; } "
                      "#locationLabel, #newPatientLabel { color: white; font-size: 12pt; } "
                      "QLineEdit, QComboBox { padding: 3px; } "
                      "#backToExistingPatientsButton { border: none; background: transparent; } ") +
                  WizardStepBar::styleSheet(QStringLiteral("tabsFrame")));
}

QIcon FhirEncounterDialog::generateIcon(int number, bool active)
{
    return WizardStepIcon::generateIcon(number, active);
}

// Has to follow each change of the page, since the bar does not watch the stacked widget. The page
// index is passed on as the step number; there are four steps but three pages, so the last step is
// not reached from here.
void FhirEncounterDialog::updateTabButtonIcons()
{
    m_form.tabsFrame->setCurrentStep(m_form.stackedWidget->currentIndex());
}

void FhirEncounterDialog::showNewPatientTab()
{
    m_form.patientStackedWidget->setCurrentWidget(m_form.newPatientTab);
}

void FhirEncounterDialog::showExistingPatientTab()
{
    m_form.patientStackedWidget->setCurrentWidget(m_form.existingPatientTab);
}

// Checks the page in view and, if nothing is wrong, goes one step on. Returns false after a
// warning and true otherwise; on the last page true means that accept() was called, not that the
// encounter exists. onTabButtonClicked() relies on this result to stop at the first page that
// fails.
bool FhirEncounterDialog::onNextClicked()
{
    const Form& f = m_form;
    QWidget* page = f.stackedWidget->currentWidget();
    QString error;
    int target = -1;
    if (page == f.patientTab) {
        // Only the patient page in view counts: a half-filled new patient does not matter while
        // the search is shown. encounter() chooses its patient by the same test, so the two must
        // stay in step, or a patient could be sent that was not checked.
        if (f.patientStackedWidget->currentWidget() == f.existingPatientTab) {
            if (!f.searchPatientsWidget->isPatientSelected())
                error = tr("Please select an existing patient or create a new one");
        } else {
            error = f.patientWidget->validationMessage();
        }
        // Set even when a check failed; the error return below comes before it is used.
        target = f.stackedWidget->indexOf(f.encounterTab);
    } else if (page == f.encounterTab) {
        if (!f.periodStartDateEdit->isValid()) {
            // The end is optional, so its text is looked at before its validity: an empty field
            // passes, while text that is no date is refused. An end one day before the start is
            // refused, and the same day passes.
            error = tr("Visit Start Date is required");
        } else if (!f.periodEndDateEdit->text().trimmed().isEmpty()) {
            if (!f.periodEndDateEdit->isValid())
                error = tr("Visit End Date must be valid or empty");
            else if (f.periodEndDateEdit->date() < f.periodStartDateEdit->date())
                error = tr("Visit End Date cannot be earlier then Start Date");
        }
        target = f.stackedWidget->indexOf(f.careTeamTab);
    } else if (page == f.careTeamTab) {
        // A contact still in the entry row is meant to be on the team.
        f.participantsWidget->appendParticipantRow();
        error = f.participantsWidget->validateParticipants();
        if (error.isEmpty()) {
            // The last page has no next one, so this returns before the target, still -1 here,
            // could be used.
            accept();
            return true;
        }
    }
    if (!error.isEmpty()) {
        // Runs an event loop until the user closes the warning, and the dialog may be destroyed
        // meanwhile. That is why nothing but the return follows.
        PopupSheet::execWarning(this, QString::fromLatin1(validationTitle), error);
        return false;
    }
    f.stackedWidget->setCurrentIndex(target);
    updateTabButtonIcons();
    return true;
}

void FhirEncounterDialog::onTabButtonClicked()
{
    // The sender is known only when a signal made the call. Called directly, the cast gives null,
    // the list does not contain it, and the -1 ends the method.
    const int target = m_tabButtons.indexOf(qobject_cast<QToolButton*>(sender()));
    if (target < 0)
        return;
    if (target < m_form.stackedWidget->currentIndex()) {
        // Going back needs no check.
        m_form.stackedWidget->setCurrentIndex(target);
        updateTabButtonIcons();
        return;
    }
    // Forward only through each step's checks; the current step's button
    // acts as Next. A warning runs a loop of its own, in which the dialog
    // may go (a logout): it is checked before each round.
    const QPointer<FhirEncounterDialog> self(this);
    // The body runs at least once, which makes the current step's button act as Next. From the
    // patient page (0) a click on the care team (2) checks page 0, moves to 1, checks that and
    // moves to 2, where the loop ends. A click on the care team while it is shown runs one round,
    // which checks the team and sends.
    do {
        if (!onNextClicked())
            break;
    } while (self && !m_sendingLabel && m_form.stackedWidget->currentIndex() < target);
}

// Keeps the lower limit of the end date at the start date. onNextClicked() still compares the two,
// so the check does not depend on how the field treats a date it already holds.
void FhirEncounterDialog::onPeriodStartDateChanged(const QDate& date)
{
    m_form.periodEndDateEdit->setSuggestedDate(date);
    m_form.periodEndDateEdit->setMinimumDate(date);
}

// Blanks around the text are dropped, so a field holding only blanks counts as empty.
std::string FhirEncounterDialog::editValue(QLineEdit* edit) const
{
    return edit->text().trimmed().toStdString();
}

// Reads the form as it stands, without checks or warnings; accept() expects that onNextClicked()
// did those. A date that is not valid leaves its part of the period unset, which is how a visit
// without an end is expressed.
fhir::Encounter FhirEncounterDialog::encounter() const
{
    const Form& f = m_form;
    fhir::Encounter encounter;
    // Plain calendar days with no time or zone: the fifth of March 2020 becomes 2020-03-05.
    const QString isoDate = QStringLiteral("yyyy-MM-dd");
    if (f.periodStartDateEdit->isValid())
        encounter.periodStart = f.periodStartDateEdit->date().toString(isoDate).toStdString();
    if (f.periodEndDateEdit->isValid())
        encounter.periodEnd = f.periodEndDateEdit->date().toString(isoDate).toStdString();
    encounter.patient = f.patientStackedWidget->currentWidget() == f.newPatientTab ? f.patientWidget->patient()
                                                                                    : f.searchPatientsWidget->patient();
    encounter.visitNumber = editValue(f.visitNumberLineEdit);
    encounter.location.facility = editValue(f.facilityLineEdit);
    encounter.location.building = editValue(f.buildingLineEdit);
    encounter.location.floor = editValue(f.floorLineEdit);
    encounter.location.room = editValue(f.roomLineEdit);
    encounter.location.bed = editValue(f.bedLineEdit);
    encounter.participants = f.participantsWidget->participants();
    return encounter;
}

// Turns off the contents but not the dialog itself, so that closing the window still reaches
// reject() during a post.
void FhirEncounterDialog::setControlsEnabled(bool enabled)
{
    m_form.tabsFrame->setEnabled(enabled);
    m_form.stackedWidget->setEnabled(enabled);
    m_form.nextButton->setEnabled(enabled);
}

// Starts the post and does not close the dialog, unlike the base class. The window closes only
// when onCreateFinished() reports success, so a caller must not take the return from here as done.
void FhirEncounterDialog::accept()
{
    // One post at a time: the controls are off, but a caller may still ask.
    if (m_sendingLabel)
        return;
    // A copy of what was entered. The id filled in below changes only this copy and not the form,
    // so another try starts from the same state.
    fhir::Encounter encounter = this->encounter();
    // The contained patient needs an id for the encounter to refer to.
    if (encounter.patient.uuid.empty())
        encounter.patient.uuid = "the-patient";

    setControlsEnabled(false);
    m_sendingLabel = new QLabel(tr("Sending. Please wait..."), this);
    m_sendingLabel->setStyleSheet(QStringLiteral("font-size: 24px; color: white;"));
    m_sendingLabel->setAlignment(Qt::AlignCenter);
    // The label is in no layout, so it gets the dialog's full size by hand in order to cover the
    // form.
    m_sendingLabel->resize(size());
    m_sendingLabel->show();
    m_sendingLabel->raise();
    // Painted now: the post may take a while before the loop runs again.
    m_sendingLabel->repaint();

    // The writer fills the buffer with UTF-8, and the text is taken over by its byte count.
    rapidjson::StringBuffer buffer;
    fhir::JsonWriter writer(buffer);
    encounter.serialize(writer);
    const QString json = QString::fromUtf8(buffer.GetString(), static_cast<int>(buffer.GetSize()));
    // The resource names the patient: its size only.
    QLOG_DEBUG() << "Posting a new encounter," << json.size() << "characters";

    // Without a web client nothing is posted, and the user gets the same failure message and the
    // same chance to try again as after a failed request.
    if (!m_webClient) {
        // Told from the top of the loop, as a reply would be.
        QMetaObject::invokeMethod(this, [this] { onCreateFinished(false); }, Qt::QueuedConnection);
        return;
    }
    // Counted up for each post, so that every try goes out under a number of its own.
    ++m_requestCounter;
    // The reply may come after the dialog was destroyed. The pointer then reads as null and the
    // answer is dropped.
    const QPointer<FhirEncounterDialog> self(this);
    m_webClient->createEncounter(
        m_requestCounter, json,
        [self](const KivoWebError& error, const QVariant&) {
            // Reduced to a plain bool now, because the queued call runs after this callback has
            // returned and must not hold on to the error reference.
            const bool succeeded = error.isSuccess();
            // The answer is shown from the top of the loop, not inside the
            // web client's reply handling.
            if (self)
                QMetaObject::invokeMethod(
                    self.data(), [self, succeeded] { if (self) self->onCreateFinished(succeeded); },
                    Qt::QueuedConnection);
        },
        this);
}

// Escape and the window's close button arrive here through QDialog. With no post under way the
// dialog closes at once; otherwise the wish is only noted, and onCreateFinished() carries it out.
// Asking again while waiting changes nothing.
void FhirEncounterDialog::reject()
{
    if (!m_sendingLabel) {
        QDialog::reject();
        return;
    }
    // Closed now, the answer would be lost: the user could not tell whether
    // the care channel exists, and a second try could create it twice.
    m_closeRequested = true;
    m_sendingLabel->setText(tr("Waiting for the answer before closing..."));
}

// The end of each post, called from the event loop and not from within accept(). The label goes
// first, so the form is uncovered before a popup appears.
void FhirEncounterDialog::onCreateFinished(bool succeeded)
{
    delete m_sendingLabel;
    // Both popups below run their own event loop, in which the dialog may be destroyed, so members
    // are touched afterwards only if this pointer still holds.
    const QPointer<FhirEncounterDialog> self(this);
    if (succeeded) {
        PopupSheet::execInformation(this, QString::fromLatin1(resultTitle), tr("Care Channel created"));
        // The base class version is called by name because it closes the dialog, while this
        // class's own accept() is the one that sends. A close asked for during the wait needs no
        // extra handling here, as the window goes anyway.
        if (self)
            QDialog::accept();
        return;
    }
    // Everything entered stays, for another try, unless the user closed the
    // window while waiting: nothing was created, and the window goes as asked.
    setControlsEnabled(true);
    PopupSheet::execWarning(this, QString::fromLatin1(resultTitle), tr("Cannot create Care Channel"));
    // The user sees the failure before the window goes. The noted wish is cleared before closing,
    // so it cannot close the dialog after a later try.
    if (self && m_closeRequested) {
        m_closeRequested = false;
        QDialog::reject();
    }
}
