#pragma once

#include "ui/fhir/SearchPatientsWidget.h"

#include <QDialog>

class WebClient;

// "Search Patients": one search form in a modal dialog that is accepted as
// soon as the user chooses a patient (button or double-click).
class SearchPatientsDialog : public QDialog
{
    Q_OBJECT

public:
    SearchPatientsDialog(WebClient* webClient, QWidget* parent = nullptr);

    void setKivoStorKivoId(const QString& kivoId);
    void setChooseSelectedPatientButtonVisible(bool visible);
    fhir::Patient selectedPatient() const;
    SearchPatientsWidget::EmrSource emrSource() const;

    SearchPatientsWidget* searchPatientsWidget() const { return m_widget; }

private:
    SearchPatientsWidget* m_widget = nullptr;
};
