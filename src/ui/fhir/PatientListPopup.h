#pragma once

#include "duvoz/duvoz/model/fhir/FhirResources.h"

#include <QFrame>
#include <QString>

#include <memory>

class PatientListModel;
class QHBoxLayout;
class QPushButton;
class QTableView;
class QVBoxLayout;
class SearchLineEdit;

// A popup over the locally known patients, filtered as the user types, that
// tells which one is selected; its plus button asks for a new patient, which
// the host decides what to do with.
class PatientListPopup : public QFrame
{
    Q_OBJECT

public:
    explicit PatientListPopup(QWidget* parent = nullptr);
    ~PatientListPopup() override;

    // The selected row's text, uuid and HL7 id; null texts with no selection.
    QString selecedPatientDisplayText() const;
    QString selectedPatientUuid() const;
    QString selectedPatientHl7Id() const;
    // The selected patient as stored; a default patient with no selection or row.
    fhir::Patient patient() const;

    SearchLineEdit* searchLineEdit() const;
    QTableView* tableView() const;
    QPushButton* newPatientButton() const;

signals:
    void newPatientClicked();

public slots:
    void setFilter(const QString& text);

private:
    struct Form;
    // The first selected cell's row, -1 without one.
    int selectedRow() const;

    std::unique_ptr<Form> ui;
    PatientListModel* model;
};
