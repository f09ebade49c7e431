/*
 * Puts the patient search form into a dialog and forwards its settings and results. The form's
 * patientSelected signal accepts the dialog, after which the host reads the patient and its
 * source.
 */
#include "ui/fhir/SearchPatientsDialog.h"

#include <QVBoxLayout>

SearchPatientsDialog::SearchPatientsDialog(WebClient* webClient, QWidget* parent) : QDialog(parent)
{
    // Removes the question mark button that some platforms add to a dialog's title bar.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("SearchPatientsDialog"));
    resize(498, 425);
    setWindowTitle(QStringLiteral("Search Patients"));
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout_3"));
    m_widget = new SearchPatientsWidget(this);
    m_widget->setObjectName(QStringLiteral("searchPatientsWidget"));
    layout->addWidget(m_widget);
    m_widget->setWebClient(webClient);
    connect(m_widget, &SearchPatientsWidget::patientSelected, this, &QDialog::accept);
}

void SearchPatientsDialog::setKivoStorKivoId(const QString& kivoId)
{
    m_widget->setKivoStorKivoId(kivoId);
}

void SearchPatientsDialog::setChooseSelectedPatientButtonVisible(bool visible)
{
    m_widget->setChooseSelectedPatientButtonVisible(visible);
}

// Still works after the dialog has closed, because the form is a child and lives as long as the
// dialog object.
fhir::Patient SearchPatientsDialog::selectedPatient() const
{
    return m_widget->patient();
}

SearchPatientsWidget::EmrSource SearchPatientsDialog::emrSource() const
{
    return m_widget->emrSource();
}
