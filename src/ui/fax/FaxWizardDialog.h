#pragma once

#include "duvoz/duvoz/model/KxFaxContact.h"
#include "duvoz/duvoz/web/KxKivoWebError.h"
#include "duvoz/duvoz/web/KxUploadToKivoStorWebService.h"

#include <QDialog>
#include <QIcon>
#include <QList>

#include <functional>
#include <string>

class FaxContactsWidget;
class FhirPatientWidget;
class QFrame;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QWidget;

// "Send a Fax" in three steps: the recipient (the embedded fax contacts
// chooser), the message (subject, text and the file), and the send, which
// hands the file to the upload queue as a fax and says so once the upload
// service took it.
class FaxWizardDialog : public QDialog
{
    Q_OBJECT

public:
    using UploadParams = kx::web::UploadToKivoStorWebService::UploadParams;
    using Done = std::function<void(const kx::web::KivoWebError& error)>;
    // Sends one file as a fax; `done` hears the upload's outcome once.
    using Uploader = std::function<void(const UploadParams& params, const std::string& filePath, Done done)>;
    // The archive server a fax to the contact goes through; empty: none.
    using KivoStorFinder = std::function<std::string(const kx::FaxContact& contact)>;
    using FilePicker = std::function<QString(QWidget* parent)>;

    struct Form
    {
        QFrame* tabsFrame = nullptr;
        QToolButton* contactButton = nullptr;
        QToolButton* messageButton = nullptr;
        QToolButton* doneButton = nullptr;
        QStackedWidget* stackedWidget = nullptr;
        QWidget* contactTab = nullptr;
        QStackedWidget* patientStackedWidget = nullptr;
        QWidget* existingPatientTab = nullptr;
        QWidget* existingPatientWrapper = nullptr;
        FaxContactsWidget* searchPatientsWidget = nullptr;
        QWidget* newPatientTab = nullptr;
        QPushButton* backToExistingPatientsButton = nullptr;
        QLabel* newPatientLabel = nullptr;
        FhirPatientWidget* patientWidget = nullptr;
        QWidget* messageTab = nullptr;
        QLabel* subjectLabel = nullptr;
        QLineEdit* visitNumberLineEdit = nullptr;
        QLabel* bodyLabel = nullptr;
        QPlainTextEdit* plainTextEdit = nullptr;
        QLabel* label_3 = nullptr;
        QLabel* fileNameLabel = nullptr;
        QPushButton* browseButton = nullptr;
        QWidget* doneTab = nullptr;
        QLabel* doneLabel = nullptr;
        QPushButton* nextButton = nullptr;
    };

    explicit FaxWizardDialog(QWidget* parent = nullptr);
    ~FaxWizardDialog() override;

    static QIcon generateIcon(int number, bool active);

    const Form& form() const { return ui; }
    QString filePath() const { return m_filePath; }
    // A test's own upload, archive choice and file choice.
    void setUploader(Uploader uploader) { m_uploader = std::move(uploader); }
    void setKivoStorFinder(KivoStorFinder finder) { m_kivoStorFinder = std::move(finder); }
    void setFilePicker(FilePicker picker) { m_filePicker = std::move(picker); }

public slots:
    bool onNextClicked();
    void onTabButtonClicked();
    void showExistingPatientTab();
    void onBrowseClicked();
    void accept() override;

private:
    void buildForm();
    void updateTabButtonIcons();
    void showPage(QWidget* page);
    void onContactChosen(const kx::FaxContact& contact);
    void onSent(const kx::web::KivoWebError& error);
    void warn(const QString& text);

    Form ui;
    QList<QToolButton*> m_tabButtons;
    kx::FaxContact m_contact;
    QString m_filePath;
    QLabel* m_sendingLabel = nullptr;
    bool m_sending = false;
    Uploader m_uploader;
    KivoStorFinder m_kivoStorFinder;
    FilePicker m_filePicker;
};
