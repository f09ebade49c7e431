#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QVector>

#include <string>

class DateEdit;
class FhirParticipantsWidget;
class FhirPatientWidget;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SearchPatientsWidget;
class WebClient;
class WizardStepBar;

// The wizard that creates a care channel: a patient (found by the search or
// entered new), the visit (period, visit number, location) and the care
// team, each step checked before the next; the last Next posts the encounter
// to the service. A failed post keeps every entry for another try.
class FhirEncounterDialog : public QDialog
{
    Q_OBJECT

public:
    // The widgets of the wizard, for the dialog and for tests.
    struct Form
    {
        WizardStepBar* tabsFrame = nullptr;
        QToolButton* patientButton = nullptr;
        QToolButton* encounterButton = nullptr;
        QToolButton* careTeamButton = nullptr;
        QToolButton* doneButton = nullptr;
        QStackedWidget* stackedWidget = nullptr;
        QWidget* patientTab = nullptr;
        QWidget* encounterTab = nullptr;
        QWidget* careTeamTab = nullptr;
        QStackedWidget* patientStackedWidget = nullptr;
        QWidget* existingPatientTab = nullptr;
        QWidget* newPatientTab = nullptr;
        QWidget* existingPatientWrapper = nullptr;
        QPushButton* newPatientButton = nullptr;
        SearchPatientsWidget* searchPatientsWidget = nullptr;
        QPushButton* backToExistingPatientsButton = nullptr;
        QLabel* newPatientLabel = nullptr;
        FhirPatientWidget* patientWidget = nullptr;
        DateEdit* periodStartDateEdit = nullptr;
        DateEdit* periodEndDateEdit = nullptr;
        QLineEdit* visitNumberLineEdit = nullptr;
        QLabel* locationLabel = nullptr;
        QLineEdit* facilityLineEdit = nullptr;
        QLineEdit* buildingLineEdit = nullptr;
        QLineEdit* floorLineEdit = nullptr;
        QLineEdit* roomLineEdit = nullptr;
        QLineEdit* bedLineEdit = nullptr;
        FhirParticipantsWidget* participantsWidget = nullptr;
        QPushButton* nextButton = nullptr;
    };

    FhirEncounterDialog(WebClient* webClient, QWidget* parent);
    ~FhirEncounterDialog() override;

    // Builds, writes and posts the encounter; the reply decides the rest.
    void accept() override;
    // Closes, except while the post is on its way: the window then says it
    // waits for the answer, and closes once it came.
    void reject() override;

    // The round step mark shared by the wizard-like dialogs.
    static QIcon generateIcon(int number, bool active);

    const Form& form() const { return m_form; }
    // The covering label while the post is on its way; null otherwise.
    QLabel* sendingLabel() const { return m_sendingLabel; }
    // The encounter the entries make, as it would be posted.
    fhir::Encounter encounter() const;

public slots:
    void showNewPatientTab();
    void showExistingPatientTab();
    // Checks the current step and moves on (the last step posts); false when
    // the step was refused and stays.
    bool onNextClicked();
    void onTabButtonClicked();
    void onPeriodStartDateChanged(const QDate& date);

private:
    void setupForm();
    std::string editValue(QLineEdit* edit) const;
    void updateTabButtonIcons();
    // Every control off while the post is on its way, so that Enter or a
    // step button cannot post again; on again when it failed.
    void setControlsEnabled(bool enabled);
    void onCreateFinished(bool succeeded);

    Form m_form;
    WebClient* m_webClient = nullptr;
    int m_requestCounter = 0;
    QVector<QToolButton*> m_tabButtons;
    QPointer<QLabel> m_sendingLabel;
    // The user closed the window while the post was on its way.
    bool m_closeRequested = false;
};
