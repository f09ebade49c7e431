#pragma once

#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/web/KxUploadToEmrWebService.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;
class WebClient;

// The two choosers of the media page's upload flows that belong to other
// parts of the program: the patient search of the clinical integration (a
// patient and the EMR source that serves the search) and the fax contact
// list. Each part installs its factory; while none is installed the page
// offers neither the EMR nor the fax entries, as when the server has the
// feature off. Every chooser runs modally and tells a cancel by false.

// What the patient search gives: whose record, and the archive server
// account that serves the EMR (its kivo id, device uuid and public key).
struct PatientChoice
{
    kx::web::UploadToEmrWebService::Patient patient;
    kx::KivoStor emrSource;
};

class PatientChooser
{
public:
    virtual ~PatientChooser() = default;
    // `kivoStorKivoId` goes with every search request.
    virtual bool choose(const std::string& kivoStorKivoId, PatientChoice* choice) = 0;
};

// A fax line the user picked; `groupKivoId` is the contact's group, whose
// archive server then carries the fax, empty for a contact of no group.
struct FaxContactChoice
{
    std::string faxNumber;
    std::string voiceNumber;
    std::string organization;
    std::string contactName;
    std::string groupKivoId;
};

class FaxContactChooser
{
public:
    virtual ~FaxContactChooser() = default;
    virtual bool choose(FaxContactChoice* choice) = 0;
};

// Process-wide, GUI thread. A factory is called once per flow, with the
// media page as parent and the session's web client (may be null).
namespace UploadTargetChoosers {

using PatientChooserFactory =
    std::function<std::unique_ptr<PatientChooser>(QWidget* parent, WebClient* webClient)>;
using FaxContactChooserFactory = std::function<std::unique_ptr<FaxContactChooser>(QWidget* parent)>;

void setPatientChooserFactory(PatientChooserFactory factory);
void setFaxContactChooserFactory(FaxContactChooserFactory factory);
std::unique_ptr<PatientChooser> createPatientChooser(QWidget* parent, WebClient* webClient);
std::unique_ptr<FaxContactChooser> createFaxContactChooser(QWidget* parent);
bool hasPatientChooser();
bool hasFaxContactChooser();

} // namespace UploadTargetChoosers
