/*
 * Runs the patient search dialog as a modal question and copies the accepted patient and record
 * source into the caller's choice; install() registers a factory, so that upload code can ask for
 * a patient through the base interface.
 */
#include "ui/mainwindow/SearchPatientsChooser.h"

#include "ui/fhir/SearchPatientsDialog.h"
#include "widget/ModalLoop.h"

SearchPatientsChooser::SearchPatientsChooser(QWidget* parent, WebClient* webClient)
    : m_parent(parent), m_webClient(webClient)
{
}

bool SearchPatientsChooser::choose(const std::string& kivoStorKivoId, PatientChoice* choice)
{
    const QPointer<SearchPatientsDialog> dialog(new SearchPatientsDialog(m_webClient, m_parent));
    dialog->setKivoStorKivoId(QString::fromStdString(kivoStorKivoId));
    const int result = ModalLoop::exec(dialog);
    // The dialog can be destroyed while the loop runs, for instance with its parent. The guarded
    // pointer is then null, and the choice stays untouched, as it does on cancel.
    if (!dialog)
        return false;
    // Read before the dialog goes; it goes at the top of the event loop.
    const bool chosen = result == QDialog::Accepted;
    if (chosen) {
        const fhir::Patient patient = dialog->selectedPatient();
        const SearchPatientsWidget::EmrSource source = dialog->emrSource();
        choice->patient = {patient.uuid, patient.hl7Id, patient.displayName()};
        choice->emrSource = kx::KivoStor{source.kivoId, source.deviceUuid, source.publicKey};
    }
    dialog->deleteLater();
    return chosen;
}

void SearchPatientsChooser::install()
{
    UploadTargetChoosers::setPatientChooserFactory([](QWidget* parent, WebClient* webClient) {
        return std::unique_ptr<PatientChooser>(std::make_unique<SearchPatientsChooser>(parent, webClient));
    });
}
