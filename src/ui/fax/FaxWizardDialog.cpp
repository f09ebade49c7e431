/*
 * Leads through three pages, the recipient, the message with its file, and the outcome, and
 * uploads the file as a fax. The embedded FaxContactsWidget reports the recipient by signal, which
 * stores it and opens the message page; Next there calls accept(), which checks what was gathered,
 * finds a server and starts the upload. Until onSent() runs, m_sending blocks moving between steps
 * and a second upload. The step buttons mirror the page stack by index, so a page change has to be
 * followed by updateTabButtonIcons(), which showPage() takes care of.
 */
#include "ui/fax/FaxWizardDialog.h"

#include "dao/KivoGroupDao.h"
#include "duvoz/duvoz/controller/kivostor/KxKivoStorClient.h"
#include "duvoz/duvoz/controller/kivostor/KxUploadToKivoStorTask.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "ui/fax/FaxContactsWidget.h"
#include "ui/fhir/FhirPatientWidget.h"
#include "widget/ModalLoop.h"
#include "widget/WidgetResources.h"
#include "widget/WizardStepIcon.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSqlDatabase>
#include <QStackedWidget>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

namespace {

// The rules find their widgets by the object names set in buildForm(), so renaming an object drops
// its style. "#stackedWidget" fits two widgets: the wizard's own page stack and the one inside
// FaxContactsWidget, which has the same name.
const char StyleSheet[] =
    "FaxWizardDialog, #stackedWidget, #existingPatientWrapper { background: #0078AD; }\n"
    "#nextButton, #searchPatientsWidget QPushButton { border: none; color: white; padding: 7px;"
    " background: #004070; }\n"
    "#searchPatientsWidget QStackedWidget QLabel, #searchPatientsWidget QCheckBox { color: white; }\n"
    "#tabsFrame { max-height: 85px; border-top: 1px solid #D1D2D4; border-bottom: 1px solid #D1D2D4;"
    " background: qlineargradient(spread:reflect, x1:0, y1:0, x2:0, y2:0.5,"
    " stop:0 rgba(237, 237, 238, 255), stop:1 rgba(255, 255, 255, 255)); }\n"
    "#tabsFrame QToolButton { border: none; }\n"
    "#subjectLabel, #bodyLabel, #doneLabel { color: white; }\n"
    "QLineEdit, QComboBox { padding: 3px; }\n";

// `name` becomes the object name. Both texts are read as Latin-1, so characters beyond that set
// would come out wrong.
QToolButton* stepButton(QWidget* parent, const char* name, const char* text, bool checkable)
{
    auto* button = new QToolButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(QLatin1String(text));
    button->setIconSize(QSize(31, 31));
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setCheckable(checkable);
    return button;
}

// The archive server of the contact's group, else the user's default one.
std::string defaultKivoStorFor(const kx::FaxContact& contact)
{
    // A contact without a group, such as one typed in for this fax, goes straight to the user's
    // default server.
    if (!contact.group_kivo_id.empty()) {
        const QString server =
            KivoGroupDao::kivoStorForGroup(QString::fromStdString(contact.group_kivo_id), QSqlDatabase::database())
                .kivoId;
        // A group for which no server is found is no error: the lookup falls through to the
        // default below.
        if (!server.isEmpty())
            return server.toStdString();
    }
    // This uses KxDatabase's connection, while the group lookup above uses Qt's default one.
    // Without a connection the result is empty, which accept() reports as having no server.
    const KxDatabase::Connection database = KxDatabase::database();
    return database ? kx::KivoStorClient::defaultKivoStor(*database).kivoStorKivoId : std::string();
}

} // namespace

FaxWizardDialog::FaxWizardDialog(QWidget* parent) : QDialog(parent)
{
    // Needed before buildForm(), which loads icons from ":/gfx" paths.
    WidgetResources::ensureRegistered();
    // Takes the "?" button off the title bar where the platform shows one for dialogs.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    buildForm();
    ui.patientStackedWidget->setCurrentWidget(ui.existingPatientTab);
    ui.stackedWidget->setCurrentWidget(ui.contactTab);
    ui.contactButton->setChecked(true);
    // The order must be that of the pages in ui.stackedWidget, since positions in this list are
    // compared with the stack's current index: recipient 0, message 1, outcome 2.
    m_tabButtons = {ui.contactButton, ui.messageButton, ui.doneButton};
    // Has an effect only once m_tabButtons is filled, because it loops over that list.
    updateTabButtonIcons();
    connect(ui.nextButton, &QPushButton::clicked, this, &FaxWizardDialog::onNextClicked);
    connect(ui.backToExistingPatientsButton, &QPushButton::clicked, this, &FaxWizardDialog::showExistingPatientTab);
    // The third step button is left unconnected: the last page is not reached by a click but
    // opened by onSent() after a successful upload.
    connect(ui.contactButton, &QToolButton::clicked, this, &FaxWizardDialog::onTabButtonClicked);
    connect(ui.messageButton, &QToolButton::clicked, this, &FaxWizardDialog::onTabButtonClicked);
    connect(ui.browseButton, &QPushButton::clicked, this, &FaxWizardDialog::onBrowseClicked);
    connect(ui.searchPatientsWidget, &FaxContactsWidget::contactChosen, this, &FaxWizardDialog::onContactChosen);
    // Uploading, finding the server and picking the file go through function members, set here to
    // their defaults. accept() and onBrowseClicked() call whatever the members hold at the time.
    m_uploader = [](const UploadParams& params, const std::string& filePath, Done done) {
        (new kx::UploadToKivoStorTask())
            ->uploadFile(params, filePath, std::string(), std::string(), std::string(), std::move(done),
                         kx::UploadToKivoStorTask::IsCancelled());
    };
    m_kivoStorFinder = &defaultKivoStorFor;
    m_filePicker = [](QWidget* parent) {
        return ModalLoop::getOpenFileName(parent, QStringLiteral("Select a file to fax"));
    };
}

FaxWizardDialog::~FaxWizardDialog() = default;

void FaxWizardDialog::buildForm()
{
    resize(529, 507);
    setWindowTitle(QStringLiteral("Send a Fax"));
    setStyleSheet(QLatin1String(StyleSheet));
    auto* layout = new QVBoxLayout(this);
    // No margin at the top and sides lets the step bar and the coloured pages reach the window's
    // edges; only the bottom one is kept, under the Next button.
    layout->setContentsMargins(0, 0, 0, layout->contentsMargins().bottom());

    ui.tabsFrame = new QFrame(this);
    ui.tabsFrame->setObjectName(QStringLiteral("tabsFrame"));
    ui.tabsFrame->setFrameShape(QFrame::StyledPanel);
    ui.tabsFrame->setFrameShadow(QFrame::Raised);
    auto* tabs = new QHBoxLayout(ui.tabsFrame);
    ui.contactButton = stepButton(ui.tabsFrame, "contactButton", "Fax Recipient", true);
    ui.messageButton = stepButton(ui.tabsFrame, "messageButton", "Fax Message", true);
    // Not checkable, so setChecked() in updateTabButtonIcons() has no effect on it and its icon is
    // drawn as inactive on every page.
    ui.doneButton = stepButton(ui.tabsFrame, "doneButton", "Send", false);
    tabs->addWidget(ui.contactButton);
    tabs->addWidget(ui.messageButton);
    tabs->addWidget(ui.doneButton);
    layout->addWidget(ui.tabsFrame);

    ui.stackedWidget = new QStackedWidget(this);
    ui.stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    ui.stackedWidget->setAutoFillBackground(false);

    // The pages are added in the order recipient, message, outcome, the same as the buttons above
    // them; inserting one means changing m_tabButtons too.
    ui.contactTab = new QWidget;
    ui.contactTab->setObjectName(QStringLiteral("contactTab"));
    auto* contactLayout = new QVBoxLayout(ui.contactTab);
    ui.patientStackedWidget = new QStackedWidget(ui.contactTab);
    ui.patientStackedWidget->setObjectName(QStringLiteral("patientStackedWidget"));
    ui.existingPatientTab = new QWidget;
    ui.existingPatientTab->setObjectName(QStringLiteral("existingPatientTab"));
    auto* existingLayout = new QVBoxLayout(ui.existingPatientTab);
    existingLayout->setContentsMargins(0, 0, 0, 0);
    ui.existingPatientWrapper = new QWidget(ui.existingPatientTab);
    ui.existingPatientWrapper->setObjectName(QStringLiteral("existingPatientWrapper"));
    ui.existingPatientWrapper->setMinimumSize(200, 200);
    auto* wrapperLayout = new QVBoxLayout(ui.existingPatientWrapper);
    wrapperLayout->setSpacing(12);
    wrapperLayout->setContentsMargins(wrapperLayout->contentsMargins().left(), 11,
                                      wrapperLayout->contentsMargins().right(), 11);
    // This chooser hides its own Send button, so the wizard's Next button calls its
    // onSendClicked() instead.
    ui.searchPatientsWidget = new FaxContactsWidget(ui.existingPatientWrapper);
    ui.searchPatientsWidget->setObjectName(QStringLiteral("searchPatientsWidget"));
    wrapperLayout->addWidget(ui.searchPatientsWidget);
    existingLayout->addWidget(ui.existingPatientWrapper);
    ui.patientStackedWidget->addWidget(ui.existingPatientTab);
    ui.newPatientTab = new QWidget;
    ui.newPatientTab->setObjectName(QStringLiteral("newPatientTab"));
    auto* newPatientPage = new QVBoxLayout(ui.newPatientTab);
    auto* newPatientLayout = new QHBoxLayout;
    newPatientPage->addLayout(newPatientLayout);
    ui.backToExistingPatientsButton = new QPushButton(ui.newPatientTab);
    ui.backToExistingPatientsButton->setObjectName(QStringLiteral("backToExistingPatientsButton"));
    ui.backToExistingPatientsButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Arrow-Left-24.png")));
    ui.backToExistingPatientsButton->setIconSize(QSize(24, 24));
    ui.newPatientLabel = new QLabel(QStringLiteral("Create a New Patient"), ui.newPatientTab);
    ui.newPatientLabel->setObjectName(QStringLiteral("newPatientLabel"));
    newPatientLayout->addWidget(ui.backToExistingPatientsButton);
    newPatientLayout->addWidget(ui.newPatientLabel);
    ui.patientWidget = new FhirPatientWidget(ui.newPatientTab);
    ui.patientWidget->setObjectName(QStringLiteral("patientWidget"));
    ui.patientWidget->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    newPatientPage->addWidget(ui.patientWidget);
    ui.patientStackedWidget->addWidget(ui.newPatientTab);
    contactLayout->addWidget(ui.patientStackedWidget);
    ui.stackedWidget->addWidget(ui.contactTab);

    ui.messageTab = new QWidget;
    ui.messageTab->setObjectName(QStringLiteral("messageTab"));
    auto* messageLayout = new QVBoxLayout(ui.messageTab);
    auto* subjectRow = new QHBoxLayout;
    ui.subjectLabel = new QLabel(QStringLiteral("Subject:"), ui.messageTab);
    ui.subjectLabel->setObjectName(QStringLiteral("subjectLabel"));
    // Holds the subject of the fax, whatever its name says: accept() sends its trimmed text as
    // params.subject.
    ui.visitNumberLineEdit = new QLineEdit(ui.messageTab);
    ui.visitNumberLineEdit->setObjectName(QStringLiteral("visitNumberLineEdit"));
    ui.visitNumberLineEdit->setPlaceholderText(QStringLiteral("(optional)"));
    subjectRow->addWidget(ui.subjectLabel);
    subjectRow->addWidget(ui.visitNumberLineEdit);
    messageLayout->addLayout(subjectRow);
    ui.bodyLabel = new QLabel(QStringLiteral("Message Body:"), ui.messageTab);
    ui.bodyLabel->setObjectName(QStringLiteral("bodyLabel"));
    messageLayout->addWidget(ui.bodyLabel);
    ui.plainTextEdit = new QPlainTextEdit(ui.messageTab);
    ui.plainTextEdit->setObjectName(QStringLiteral("plainTextEdit"));
    messageLayout->addWidget(ui.plainTextEdit);
    auto* fileRow = new QHBoxLayout;
    ui.label_3 = new QLabel(QStringLiteral("File:"), ui.messageTab);
    ui.label_3->setObjectName(QStringLiteral("label_3"));
    // The dash stands until a file is picked. accept() tests m_filePath, not this label.
    ui.fileNameLabel = new QLabel(QStringLiteral("-"), ui.messageTab);
    ui.fileNameLabel->setObjectName(QStringLiteral("fileNameLabel"));
    // A file's name may be one a peer gave it.
    ui.fileNameLabel->setTextFormat(Qt::PlainText);
    ui.browseButton = new QPushButton(QStringLiteral("Browse..."), ui.messageTab);
    ui.browseButton->setObjectName(QStringLiteral("browseButton"));
    fileRow->addWidget(ui.label_3);
    fileRow->addWidget(ui.fileNameLabel);
    fileRow->addWidget(ui.browseButton);
    fileRow->addStretch();
    messageLayout->addLayout(fileRow);
    ui.stackedWidget->addWidget(ui.messageTab);

    ui.doneTab = new QWidget;
    ui.doneTab->setObjectName(QStringLiteral("doneTab"));
    auto* doneLayout = new QVBoxLayout(ui.doneTab);
    // Stays empty until onSent() writes the outcome into it.
    ui.doneLabel = new QLabel(ui.doneTab);
    ui.doneLabel->setObjectName(QStringLiteral("doneLabel"));
    ui.doneLabel->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    ui.doneLabel->setWordWrap(true);
    doneLayout->addWidget(ui.doneLabel);
    ui.stackedWidget->addWidget(ui.doneTab);
    layout->addWidget(ui.stackedWidget);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    ui.nextButton = new QPushButton(QStringLiteral("Next"), this);
    ui.nextButton->setObjectName(QStringLiteral("nextButton"));
    // As the default button it is also pressed by Enter in a line edit.
    ui.nextButton->setDefault(true);
    ui.nextButton->setIcon(QIcon(QStringLiteral(":/gfx/toolbar-icons/light/Arrow-Right-24.png")));
    // Right-to-left layout puts the arrow behind the word, pointing onward.
    ui.nextButton->setLayoutDirection(Qt::RightToLeft);
    bottom->addWidget(ui.nextButton);
    layout->addLayout(bottom);
}

QIcon FaxWizardDialog::generateIcon(int number, bool active)
{
    return WizardStepIcon::generateIcon(number, active);
}

// Derives the checks and icons from the page in front. A click toggles a checkable button by
// itself, so the check is set here and not left to the click. On the message page (index 1), for
// example, the first button gets an inactive 1 and the second an active 2.
void FaxWizardDialog::updateTabButtonIcons()
{
    const int current = ui.stackedWidget->currentIndex();
    for (int i = 0; i < m_tabButtons.size(); ++i) {
        QToolButton* button = m_tabButtons.at(i);
        button->setChecked(i == current);
        button->setIcon(generateIcon(i + 1, button->isChecked()));
    }
}

// Changes the page and the step buttons together; setting the stack alone would leave the old step
// marked.
void FaxWizardDialog::showPage(QWidget* page)
{
    ui.stackedWidget->setCurrentWidget(page);
    updateTabButtonIcons();
}

// Performs the current step. False tells onTabButtonClicked() to stop: an upload is running, or
// the recipient is not settled yet. True on the message page means only that accept() was run, not
// that a fax was sent.
bool FaxWizardDialog::onNextClicked()
{
    if (m_sending)
        return false;
    QWidget* current = ui.stackedWidget->currentWidget();
    if (current == ui.contactTab) {
        // The chooser says when the recipient is complete (a typed one to be
        // saved only once the service took it): onContactChosen moves on.
        ui.searchPatientsWidget->onSendClicked();
        // contactChosen is delivered directly, so for a stored contact or one not to be saved the
        // page has already changed here and the result is true. While a save waits for the server
        // the page is still the same and the result is false; onContactChosen() moves on when the
        // answer comes.
        return ui.stackedWidget->currentWidget() != ui.contactTab;
    }
    if (current == ui.messageTab) {
        accept();
        return true;
    }
    return true;
}

void FaxWizardDialog::onTabButtonClicked()
{
    auto* button = qobject_cast<QToolButton*>(sender());
    // Without a button as sender the cast gives null, which is not in the list, so the index is -1
    // and the call ends.
    const int index = m_tabButtons.indexOf(button);
    if (index < 0)
        return;
    // Going back needs no checks and keeps what was entered, but it is refused during an upload.
    if (index < ui.stackedWidget->currentIndex()) {
        if (m_sending)
            return;
        ui.stackedWidget->setCurrentIndex(index);
        updateTabButtonIcons();
        return;
    }
    // A step may run a prompt with its own event loop, in which the dialog can be destroyed; the
    // pointer is tested before the stack is read again.
    const QPointer<FaxWizardDialog> self(this);
    // Clicking the current step's button acts as Next.
    do {
        // The body runs before the index is compared, which is what makes the current step's
        // button work. From the recipient page, the message button (index 1) runs one step,
        // arrives at index 1 and stops, so it does not start the upload. Clicked again there, it
        // runs one more step, which is accept().
        if (!onNextClicked() || !self)
            return;
    } while (ui.stackedWidget->currentIndex() < index);
}

void FaxWizardDialog::showExistingPatientTab()
{
    ui.patientStackedWidget->setCurrentWidget(ui.existingPatientTab);
}

void FaxWizardDialog::onBrowseClicked()
{
    // The file dialog runs its own event loop, and the wizard may be gone when it returns.
    const QPointer<FaxWizardDialog> self(this);
    const QString path = m_filePicker ? m_filePicker(this) : QString();
    // An empty path means nothing was picked; a file chosen earlier then stays in place.
    if (!self || path.isEmpty())
        return;
    m_filePath = path;
    // Only the name is shown, while m_filePath keeps the full path for the upload.
    ui.fileNameLabel->setText(QFileInfo(path).fileName());
}

// Reached from inside onNextClicked() when the choice is complete at once, or later from the
// save's answer. The contact is stored before the page changes, so the message page opens with its
// recipient known.
void FaxWizardDialog::onContactChosen(const kx::FaxContact& contact)
{
    m_contact = contact;
    if (ui.stackedWidget->currentWidget() == ui.contactTab)
        showPage(ui.messageTab);
}

void FaxWizardDialog::warn(const QString& text)
{
    ModalLoop::message(QMessageBox::Warning, this, QStringLiteral("riruDODEVAR"), text);
}

// Starts the upload in place of closing: QDialog::accept() is not called, so the window stays to
// show the outcome. The checks run in the order recipient, file, server, and each failed one warns
// and returns before any sending state is set.
void FaxWizardDialog::accept()
{
    if (m_sending)
        return;
    if (m_contact.isEmpty()) {
        // The page is changed before the warning, so the message stands over the list it speaks
        // of.
        showPage(ui.contactTab);
        warn(QStringLiteral("Please select a fax contact from the list"));
        return;
    }
    if (m_filePath.isEmpty()) {
        warn(QStringLiteral("Please choose a file to fax"));
        return;
    }
    UploadParams params;
    // Made anew for each attempt, so trying again after an error is a separate upload with its own
    // uuid.
    params.uploadUuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    // An unset finder and one that finds nothing end the same way, in the warning below.
    params.kivoStorKivoId = m_kivoStorFinder ? m_kivoStorFinder(m_contact) : std::string();
    if (params.kivoStorKivoId.empty()) {
        warn(QStringLiteral("There is no kivoStor to send the fax through."));
        return;
    }
    // The contact's fields are copied out one by one; its group is not among them and has served
    // only to find the server.
    params.faxNumber = m_contact.fax_number;
    params.voiceNumber = m_contact.voice_number;
    params.organization = m_contact.organization;
    params.contactName = m_contact.contact_name;
    // Spaces around the subject are dropped, while the body goes out exactly as typed.
    params.subject = ui.visitNumberLineEdit->text().trimmed().toStdString();
    params.body = ui.plainTextEdit->toPlainText().toStdString();

    // Set only after the last check that can return early, since onSent() is what clears it again.
    m_sending = true;
    // Belongs to no layout, so it is sized by hand to lie over the whole dialog.
    m_sendingLabel = new QLabel(QStringLiteral("Sending. Please wait..."), this);
    m_sendingLabel->setStyleSheet(QStringLiteral("font-size: 24px; color: white;"));
    m_sendingLabel->setAlignment(Qt::AlignCenter);
    m_sendingLabel->resize(size());
    // A child added to a window already on screen stays hidden until it is shown explicitly.
    m_sendingLabel->show();
    ui.nextButton->setEnabled(false);
    // The uuid in the log identifies the attempt.
    QLOG_SUPPO().noquote() << "Fax upload" << QString::fromStdString(params.uploadUuid) << "through kivoStor"
                           << QString::fromStdString(params.kivoStorKivoId);
    const QPointer<FaxWizardDialog> self(this);
    m_uploader(params, m_filePath.toStdString(), [self](const kx::web::KivoWebError& error) {
        // The upload ends inside the web client's signal: the page changes,
        // and any warning runs, from the event loop.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, error] {
                // Tested when the queued call runs, not when it is posted, because the dialog may
                // be destroyed in between. The call is bound to the application object, and the
                // error is captured by copy, as the reference is good only during the upload's
                // callback.
                if (self)
                    self->onSent(error);
            },
            Qt::QueuedConnection);
    });
}

void FaxWizardDialog::onSent(const kx::web::KivoWebError& error)
{
    // The sending state is undone first, for success and failure alike. On an error the wizard is
    // thus usable again by the time warn() opens its box, and no member is touched after the box
    // closes.
    m_sending = false;
    // Deleted and not just hidden, because accept() makes a new label for each attempt.
    delete m_sendingLabel;
    m_sendingLabel = nullptr;
    ui.nextButton->setEnabled(true);
    if (!error.isSuccess()) {
        warn(QStringLiteral("The fax could not be sent:\n") + QString::fromStdString(error.toString()));
        return;
    }
    // Success means the service took the fax or the client queued it behind a running upload, not
    // that it has arrived; the text tells the two cases apart.
    ui.doneLabel->setText(error.isQueued() ? QStringLiteral("The fax is queued: it is handed to the service after the "
                                                            "upload in progress. Its progress shows under Faxes in "
                                                            "Media Files.")
                                           : QStringLiteral("The fax was handed to the service. Its progress shows "
                                                            "under Faxes in Media Files."));
    // Enabled above so that a failed fax can be tried again; after a success the last page has no
    // next step.
    ui.nextButton->setEnabled(false);
    showPage(ui.doneTab);
}
