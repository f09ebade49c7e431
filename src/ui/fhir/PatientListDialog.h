#pragma once

#include <QDialog>
#include <QString>

class PatientListPopup;
class QDialogButtonBox;
class QVBoxLayout;

// The patient list as a modal chooser: OK only with a patient selected.
class PatientListDialog : public QDialog
{
    Q_OBJECT

public:
    explicit PatientListDialog(QWidget* parent = nullptr);

    QString selectedPatientUuid() const;
    QString selectedPatientHl7Id() const;
    QString selecedPatientDisplayText() const;
    PatientListPopup* popup() const { return frame; }
    QDialogButtonBox* buttons() const { return buttonBox; }

public slots:
    void accept() override;

private:
    QVBoxLayout* verticalLayout;
    PatientListPopup* frame;
    QDialogButtonBox* buttonBox;
};
