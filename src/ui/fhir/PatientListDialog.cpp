/*
 * Wraps the patient list popup in a dialog with OK and Cancel. The embedded list does the
 * searching and holds the selection, and the getters here simply ask it, so they answer for the
 * row selected at the time of the call. OK passes through the overridden accept(), which keeps the
 * dialog open until a patient is selected.
 */
#include "ui/fhir/PatientListDialog.h"

#include "ui/fhir/PatientListPopup.h"
#include "widget/ModalLoop.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPointer>
#include <QVBoxLayout>

PatientListDialog::PatientListDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PatientListDialog"));
    resize(400, 300);
    verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    // The list's new-patient signal is not connected here; a host that wants it can reach the list
    // through popup().
    frame = new PatientListPopup(this);
    frame->setObjectName(QStringLiteral("frame"));
    // An ordinary child here, not a popup of its own.
    frame->setWindowFlags(Qt::Widget);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setFrameShadow(QFrame::Raised);
    verticalLayout->addWidget(frame);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    verticalLayout->addWidget(buttonBox);
    setWindowTitle(QStringLiteral("Select Patient"));
    // OK goes to this class's accept() and its selection check, while Cancel closes the dialog
    // without one.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &PatientListDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString PatientListDialog::selectedPatientUuid() const
{
    return frame->selectedPatientUuid();
}

QString PatientListDialog::selectedPatientHl7Id() const
{
    return frame->selectedPatientHl7Id();
}

QString PatientListDialog::selecedPatientDisplayText() const
{
    return frame->selecedPatientDisplayText();
}

void PatientListDialog::accept()
{
    // The uuid is null when no row is selected. Returning before QDialog::accept() leaves the
    // dialog open, so the user can choose and try again.
    if (frame->selectedPatientUuid().isNull()) {
        ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("kivo"),
                           QStringLiteral("Please select a patient to continue"));
        return;
    }
    QDialog::accept();
}
