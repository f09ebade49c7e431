// Screens of the EMR's patients: the search dialog before a search, while one
// runs and with a page of results from the test service (encrypted to the
// signed-in user's key, as the service does it); the new-patient form empty
// and filled in with a photo.

#include "Screenshots.h"

#include "PatientSearchOperations.h"
#include "ServiceState.h"
#include "TestKeys.h"
#include "TestService.h"

#include "duvoz/duvoz/crypto/KxCrypto.h"
#include "duvoz/duvoz/crypto/KxEvpKey.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "ui/fhir/SearchPatientsDialog.h"
#include "webclient/WebClient.h"
#include "widget/DateEdit.h"

#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

using kivo::screenshots::Stage;

namespace {

// The dialog over a window, signed in to the test service as Alice with her
// key pair, grabbed once `ready` holds after `act`.
QImage searchState(Stage& stage, const std::function<void(kivo::test::TestService&)>& prepare,
                   const std::function<void(SearchPatientsWidget*)>& act,
                   const std::function<bool(SearchPatientsWidget*)>& ready)
{
    // The service is declared first, so it is destroyed last, after the dialog and the client that
    // talk to it. The callbacks run in a fixed order: prepare once the service has its data and
    // before the client exists, act inside the dialog's event loop, and ready as the condition for
    // the grab.
    kivo::test::TestService service;
    if (!service.start(kivo::test::TestService::Options()))
        return QImage();
    kivo::test::TrustedCertificateAuthority trust(service.caCertificate());
    // The public half is derived from the private key, so the pair always matches. It goes both to
    // the local crypto object and to user u100 on the service, which lets the client decrypt what
    // the service encrypts for that user.
    const std::string publicKey = kx::EvpKey::readPrivateKey(kivo::test::Rsa2048Pem, std::string()).publicKeyPem();
    kx::Crypto crypto;
    crypto.setKeys(publicKey, kivo::test::Rsa2048Pem, std::string());
    // The global instance now points at a local variable, so it must be set back to null before
    // this function returns.
    kx::Crypto::setInstance(&crypto);
    const QString apiKey = service.withState([&](kivo::test::ServiceState& state) {
        state.userById(QStringLiteral("u100"))->publicKey = QString::fromStdString(publicKey);
        const QStringList families = {QStringLiteral("Doe"), QStringLiteral("Dorsey"), QStringLiteral("Doherty"),
                                      QStringLiteral("Dominguez"), QStringLiteral("Donovan")};
        // Family names repeat every 5 patients and given names every 3. Patient 0 is Jane Doe,
        // born 1950-01-10, and patient 24 is Jane Donovan, born 1974-07-14. Months stay within 1
        // to 9 and days within 10 to 19, so each date is valid and keeps its two-digit parts. All
        // family names begin with "Do", which the searches below rely on.
        for (int i = 0; i < 25; ++i)
            state.patientSearch.patients << kivo::test::fhirPatient(
                QStringLiteral("p-%1").arg(i), families[i % families.size()],
                QStringList{QStringLiteral("Jane"), QStringLiteral("John"), QStringLiteral("Maria")}[i % 3],
                QStringLiteral("19%1-0%2-1%3").arg(50 + i).arg(1 + i % 9).arg(i % 10), QStringLiteral("MR-%1").arg(i));
        // The session is opened under the same user id the client gets below, and its key is
        // passed out through withState to become the client's API key.
        return state.openSession(QStringLiteral("u100"));
    });
    prepare(service);
    WebClient client;
    client.setWebServerAddress(service.url());
    client.setCredentials(QStringLiteral("alice@example.test"), QStringLiteral("Alice-pw-1"));
    client.setKivoId(QStringLiteral("u100"));
    client.setApiKey(apiKey);
    kx::Session::instance()->setProfile({"u100", "alice@example.test", "Archer, Alice", "Alice-pw-1"});

    QWidget* window = stage.window(QSize(640, 560));
    SearchPatientsDialog dialog(&client, window);
    dialog.setChooseSelectedPatientButtonVisible(true);
    SearchPatientsWidget* form = dialog.searchPatientsWidget();
    const QImage image = stage.grabWhileModal(
        window,
        [&] {
            // exec() blocks until the dialog closes, so act is queued beforehand and runs once the
            // dialog's own event loop is turning. With the dialog as context, the call is dropped
            // if the dialog is gone by then.
            QTimer::singleShot(0, &dialog, [&] { act(form); });
            dialog.exec();
        },
        [&] { return ready(form); });
    // Profile and crypto instance are shared by the whole process. Both are cleared here so that
    // the next screen does not start signed in, or with a pointer to the crypto object that dies
    // on return.
    kx::Session::instance()->reset();
    kx::Crypto::setInstance(nullptr);
    return image;
}

// Returns the object name of the page on show, which the ready conditions compare to tell how far
// a search has come.
QString currentPage(SearchPatientsWidget* form)
{
    return form->findChild<QStackedWidget*>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
}

// Goes through the form's own field and button, so the search starts the way it does for a user.
// Needs the dialog's event loop, and is therefore called from act.
void searchFor(SearchPatientsWidget* form, const QString& lastName)
{
    form->findChild<QLineEdit*>(QStringLiteral("lastNameLineEdit"))->setText(lastName);
    form->findChild<QPushButton*>(QStringLiteral("searchButton"))->click();
}

// Hands back two pointers: the form for filling in, and through window the widget to grab. The
// form is a child of that window and is deleted with it.
FhirPatientWidget* patientFormIn(Stage& stage, QWidget** window)
{
    *window = stage.blankWindow(QSize(520, 560));
    (*window)->setStyleSheet(QStringLiteral("background-color: #5A6E82;"));
    auto* layout = new QVBoxLayout(*window);
    auto* form = new FhirPatientWidget(*window);
    layout->addWidget(form);
    layout->addStretch();
    return form;
}

} // namespace

KIVO_SCREENSHOT("patient-search-dialog")
{
    return searchState(
        stage, [](kivo::test::TestService&) {}, [](SearchPatientsWidget*) {},
        [](SearchPatientsWidget* form) { return form->isVisible(); });
}

KIVO_SCREENSHOT("patient-search-searching")
{
    return searchState(
        stage,
        [](kivo::test::TestService& service) {
            // Set before the client exists, so the first search already meets it and the progress
            // page stays up long enough to be grabbed.
            service.addFault(QStringLiteral("search_patients"), kivo::test::Fault::hold());
        },
        [](SearchPatientsWidget* form) { searchFor(form, QStringLiteral("do")); },
        [](SearchPatientsWidget* form) { return currentPage(form) == QStringLiteral("searchInProgressPage"); });
}

KIVO_SCREENSHOT("patient-search-results")
{
    return searchState(
        stage, [](kivo::test::TestService&) {},
        [](SearchPatientsWidget* form) { searchFor(form, QStringLiteral("do")); },
        [](SearchPatientsWidget* form) {
            auto* rows = form->findChild<QListWidget*>(QStringLiteral("listWidget"));
            // The page alone is not enough: the grab also waits for at least one row, as there
            // would be nothing to select otherwise.
            if (currentPage(form) != QStringLiteral("searchResultsPage") || rows->count() == 0)
                return false;
            // The condition has a side effect: once the rows are there, it selects the third one
            // just before reporting ready, so the selection is in the picture.
            rows->setCurrentRow(2);
            return true;
        });
}

KIVO_SCREENSHOT("patient-search-no-match")
{
    // No family name of the fixture patients begins with "zz". The condition leaves out the row
    // count here, since waiting for rows would never end.
    return searchState(
        stage, [](kivo::test::TestService&) {},
        [](SearchPatientsWidget* form) { searchFor(form, QStringLiteral("zz")); },
        [](SearchPatientsWidget* form) { return currentPage(form) == QStringLiteral("searchResultsPage"); });
}

KIVO_SCREENSHOT("new-patient-form")
{
    QWidget* window = nullptr;
    patientFormIn(stage, &window);
    return stage.grab(window);
}

KIVO_SCREENSHOT("new-patient-form-filled")
{
    QWidget* window = nullptr;
    FhirPatientWidget* form = patientFormIn(stage, &window);
    // Deletes the photo with the directory at the end of the function, so it has to stay in scope
    // until the window has been grabbed.
    QTemporaryDir dir;
    const QString photo = dir.filePath(QStringLiteral("photo.png"));
    QImage picture(200, 160, QImage::Format_RGB32);
    picture.fill(QColor(QStringLiteral("#7FA7C9")));
    picture.save(photo);
    // Replaces the file dialog, which would otherwise wait for a user, and so must be set before
    // the photo button's slot is called. The lambda keeps its own copy of the path.
    form->setPhotoFileChooser([photo](QWidget*) { return photo; });
    form->onSelectPhotoClicked();
    form->setAttributeValue(FhirPatientWidget::FirstName, QStringLiteral("Jane"));
    form->setAttributeValue(FhirPatientWidget::MiddleName, QStringLiteral("Q."));
    form->setAttributeValue(FhirPatientWidget::LastName, QStringLiteral("Doe"));
    form->genderComboBox()->setCurrentText(QStringLiteral("Female"));
    form->setDob(QDate(1970, 3, 4));
    form->onGenerateRandomIdentifiersClicked();
    form->setAttributeValue(FhirPatientWidget::Email, QStringLiteral("jane.doe@example.test"));
    form->setAttributeValue(FhirPatientWidget::HomePhone, QStringLiteral("555-0100"));
    return stage.grab(window);
}
