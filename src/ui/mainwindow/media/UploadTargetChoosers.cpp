/*
 * Keeps one replaceable factory for each chooser: the setters store it, the create functions call
 * it and the has functions test it. While none is set, creating gives null and the test gives
 * false.
 */
#include "ui/mainwindow/media/UploadTargetChoosers.h"

namespace UploadTargetChoosers {

namespace {

// A static inside the function is built on first use, so a factory can be installed even during
// static initialisation.
PatientChooserFactory& patientFactory()
{
    static PatientChooserFactory factory;
    return factory;
}

FaxContactChooserFactory& faxFactory()
{
    static FaxContactChooserFactory factory;
    return factory;
}

} // namespace

void setPatientChooserFactory(PatientChooserFactory factory)
{
    patientFactory() = std::move(factory);
}

void setFaxContactChooserFactory(FaxContactChooserFactory factory)
{
    faxFactory() = std::move(factory);
}

std::unique_ptr<PatientChooser> createPatientChooser(QWidget* parent, WebClient* webClient)
{
    return patientFactory() ? patientFactory()(parent, webClient) : nullptr;
}

std::unique_ptr<FaxContactChooser> createFaxContactChooser(QWidget* parent)
{
    return faxFactory() ? faxFactory()(parent) : nullptr;
}

bool hasPatientChooser()
{
    return static_cast<bool>(patientFactory());
}

bool hasFaxContactChooser()
{
    return static_cast<bool>(faxFactory());
}

} // namespace UploadTargetChoosers
