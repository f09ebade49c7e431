/*
 * Creates a ticket in the tracker and attaches logs and a screenshot to it, or attaches logs to an
 * existing ticket. Both ways meet in attachLogsToTicket: the first after the create reply, the
 * second after a lookup by number. From there the logs are compressed by a worker, uploaded, and
 * the reply ends the run through setInProgress(false). Replies can arrive after the dialog is
 * gone, so each callback holds a guarded pointer and tests it first. The compressing and uploading
 * flags tell the destructor who has to delete the archive and the screenshot.
 */
#include "ui/settings/AssemblaCreateTicketDialog.h"

#include "debug/LogArchive.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaDocument.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaTicket.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaUser.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaDocumentsWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaGetUsersWebService.h"
#include "duvoz/duvoz/web/assembla/KxAssemblaTicketsWebService.h"
#include "qslog/QsLog.h"
#include "widget/PopupSheet.h"
#include "widget/WidgetUtil.h"
#include "widget/LinkOpener.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using kx::web::KivoWebError;

QString qt(const std::string& text)
{
    return QString::fromStdString(text);
}

// Plain text: callers that put it into one of the rich-text labels escape it first, while warn()
// takes it as it is.
QString errorText(const KivoWebError& error)
{
    return qt(error.toString());
}

// One opener shared by the dialogs of the process, made on first use and replaceable through
// setLinkOpener. The leading :: picks the global LinkOpener, not the dialog's own type of that
// name.
AssemblaCreateTicketDialog::LinkOpener& linkOpener()
{
    static AssemblaCreateTicketDialog::LinkOpener opener = [](const QUrl& url) { ::LinkOpener::open(nullptr, url); };
    return opener;
}

// The five priorities: object name, caption, the ticket's value.
struct Priority
{
    const char* name;
    const char* caption;
    int value;
};
// The value doubles as the button's id in the group, so checkedId() is the ticket's priority
// without a lookup. Values have to stay above 0, because onCreateClicked takes anything else as no
// choice.
constexpr Priority priorities[] = {
    {"highestPriorityRadioButton", "Highest", 1}, {"highPriorityRadioButton", "High", 2},
    {"normalPriorityRadioButton", "Normal", 3},   {"lowPriorityRadioButton", "Low", 4},
    {"lowestPriorityRadioButton", "Lowest", 5},
};

} // namespace

// What the dialog keeps between its asynchronous steps. It goes with the dialog, so a callback
// that outlives the dialog may use only what it captured itself.
struct AssemblaCreateTicketDialog::Private
{
    kx::web::AssemblaGetUsersWebService usersService;
    kx::web::AssemblaTicketsWebService ticketsService;
    kx::AssemblaTicket ticket;
    // The ticket to attach to. 0 in either number means that none has been found yet, and
    // onAddLogsClicked then looks it up.
    int logsTicketId = 0;
    int logsTicketNumber = 0;
    SupportEmailDialog::Sources sources;
    QPointer<QWidget> screenshotWindow;
    // The dialog's own file, empty until a screenshot was saved. It is removed by the destructor,
    // or by the upload's reply when the dialog went first.
    QString screenshotPath;
    // Without parent: it may outlive the dialog while its worker or its upload runs.
    LogArchive* archive = nullptr;
    // True from just before compressAsync() until its finished signal arrives.
    bool compressing = false;
    bool uploading = false;
    // Set when logs go to an existing ticket; the boxes of the hidden create page then have no
    // say.
    bool addLogsMode = false;
};

AssemblaCreateTicketDialog::AssemblaCreateTicketDialog(QWidget* parent)
    : QDialog(parent), d(std::make_unique<Private>())
{
    buildForm();
    populateHardcodedUsers();
    selectDefaultAssignee();
    // Once the dialog runs: a failure is told over it, never while it is built.
    QTimer::singleShot(0, this, &AssemblaCreateTicketDialog::requestUsers);
}

AssemblaCreateTicketDialog::~AssemblaCreateTicketDialog()
{
    LogArchive* archive = d->archive;
    if (archive) {
        // From here on no finished signal reaches a dialog that is being destroyed.
        archive->disconnect(this);
        // The worker is still busy with the archive, so deletion waits for its signal. The archive
        // is its own receiver, which keeps the connection alive without the dialog.
        if (d->compressing)
            connect(archive, &LogArchive::compressionFinished, archive, &QObject::deleteLater);
        else if (!d->uploading) // an upload's reply deletes it
            delete archive;
    }
    // An upload reads it until its reply; the reply removes it then.
    if (!d->screenshotPath.isEmpty() && !d->uploading)
        QFile::remove(d->screenshotPath);
}

void AssemblaCreateTicketDialog::setLinkOpener(LinkOpener opener)
{
    // An empty opener restores the default one, so the stored function can be called without a
    // test.
    linkOpener() = opener ? std::move(opener) : [](const QUrl& url) { ::LinkOpener::open(nullptr, url); };
}

void AssemblaCreateTicketDialog::buildForm()
{
    setObjectName(QStringLiteral("AssemblaCreateTicketDialog"));
    setWindowTitle(QStringLiteral("Create Assembla Ticket"));
    resize(597, 390);
    auto* layout = new QVBoxLayout(this);
    // The stack takes ownership of each page added to it, which is why the pages are created
    // without a parent.
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    layout->addWidget(m_stack);

    // The form of a new ticket.
    m_createPage = new QWidget;
    m_createPage->setObjectName(QStringLiteral("createPage"));
    auto* create = new QVBoxLayout(m_createPage);
    create->setContentsMargins(0, 0, 0, 0);
    m_summary = new QLineEdit;
    m_summary->setObjectName(QStringLiteral("summaryLineEdit"));
    m_summary->setPlaceholderText(QStringLiteral("Enter a summary"));
    create->addWidget(m_summary);
    auto* descriptionLabel = new QLabel(QStringLiteral("Optional description:"));
    descriptionLabel->setObjectName(QStringLiteral("label_3"));
    create->addWidget(descriptionLabel);
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("descriptionPlainTextEdit"));
    create->addWidget(m_description);
    auto* priorityRow = new QHBoxLayout;
    priorityRow->setObjectName(QStringLiteral("horizontalLayout"));
    priorityRow->setSpacing(12);
    m_priorities = new QButtonGroup(this);
    for (const Priority& priority : priorities) {
        auto* button = new QRadioButton(QLatin1String(priority.caption));
        button->setObjectName(QLatin1String(priority.name));
        // One button starts checked, and the exclusive group keeps it at one from then on.
        button->setChecked(priority.value == kx::AssemblaTicket::DefaultPriority);
        m_priorities->addButton(button, priority.value);
        priorityRow->addWidget(button);
    }
    priorityRow->addStretch();
    create->addLayout(priorityRow);
    auto* people = new QFormLayout;
    m_reportedBy = new QComboBox;
    m_reportedBy->setObjectName(QStringLiteral("reportedByComboBox"));
    m_assignedTo = new QComboBox;
    m_assignedTo->setObjectName(QStringLiteral("assignedToComboBox"));
    auto* reportedLabel = new QLabel(QStringLiteral("Reported by:"));
    reportedLabel->setObjectName(QStringLiteral("label"));
    auto* assignedLabel = new QLabel(QStringLiteral("Assigned to:"));
    assignedLabel->setObjectName(QStringLiteral("label_2"));
    people->addRow(reportedLabel, m_reportedBy);
    people->addRow(assignedLabel, m_assignedTo);
    create->addLayout(people);
    m_attachLogs = new QCheckBox(QStringLiteral("Attach logs"));
    m_attachLogs->setObjectName(QStringLiteral("attachLogsCheckBox"));
    m_attachLogs->setChecked(true);
    create->addWidget(m_attachLogs);
    m_attachScreenshot = new QCheckBox(QStringLiteral("Attach screenshot"));
    m_attachScreenshot->setObjectName(QStringLiteral("attachScreenshotCheckBox"));
    // The window may show patients and message texts: taken only when ticked.
    m_attachScreenshot->setChecked(false);
    create->addWidget(m_attachScreenshot);
    m_stack->addWidget(m_createPage);

    // An existing ticket's number.
    m_addToTicketPage = new QWidget;
    m_addToTicketPage->setObjectName(QStringLiteral("addToTicketPage"));
    auto* add = new QVBoxLayout(m_addToTicketPage);
    auto* row = new QHBoxLayout;
    auto* spaceLabel = new QLabel(QStringLiteral("Space:"));
    spaceLabel->setObjectName(QStringLiteral("label_4"));
    auto* space = new QComboBox;
    space->setObjectName(QStringLiteral("spaceComboBox"));
    space->addItem(QStringLiteral("kivoDesktop"));
    auto* numberLabel = new QLabel(QStringLiteral("Ticket #"));
    numberLabel->setObjectName(QStringLiteral("label_5"));
    numberLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_ticketNumber = new QSpinBox;
    m_ticketNumber->setObjectName(QStringLiteral("ticketNumberSpinBox"));
    // 0 is allowed in the box as the value for nothing entered; validateTicketNumberInUi refuses
    // it.
    m_ticketNumber->setRange(0, 1000000);
    m_validate = new QPushButton(QStringLiteral("Validate"));
    m_validate->setObjectName(QStringLiteral("validateTicketNumberButton"));
    // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press this
    // one instead of Create or Add Logs.
    m_validate->setAutoDefault(false);
    row->addWidget(spaceLabel);
    row->addWidget(space);
    row->addWidget(numberLabel);
    row->addWidget(m_ticketNumber);
    row->addWidget(m_validate);
    add->addLayout(row);
    m_validationResult = new QLabel(QStringLiteral("Press 'Validate' to continue"));
    m_validationResult->setObjectName(QStringLiteral("ticketValidationResultLabel"));
    m_validationResult->setWordWrap(true);
    add->addWidget(m_validationResult);
    add->addStretch();
    m_stack->addWidget(m_addToTicketPage);

    // What happened so far, one line per step.
    m_progressPage = new QWidget;
    m_progressPage->setObjectName(QStringLiteral("progressPage"));
    auto* progress = new QVBoxLayout(m_progressPage);
    // Steps are appended behind this opening, so it is never closed; Qt's rich text accepts that.
    m_progress = new QLabel(QStringLiteral("<html><body>"));
    m_progress->setObjectName(QStringLiteral("progressLabel"));
    m_progress->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    m_progress->setWordWrap(true);
    progress->addWidget(m_progress);
    m_stack->addWidget(m_progressPage);

    // Off unless named and ticked: both copies (the user's database and
    // log.db) carry only what DatabaseScrub keeps, never message texts,
    // subjects, bodies, keys or patient records.
    m_attachDatabases =
        new QCheckBox(QStringLiteral("Attach copies of the databases (message texts and patient data removed)"));
    m_attachDatabases->setObjectName(QStringLiteral("attachDatabasesCheckBox"));
    // Below the stack rather than on a page, so the box serves both the new-ticket and the
    // add-logs form. setInProgress hides it, and its tick still counts then.
    layout->addWidget(m_attachDatabases);

    for (QLabel* label : {m_validationResult, m_progress}) {
        // Markup in these labels is interpreted, so text that comes from the tracker has to be
        // escaped before it is set.
        label->setTextFormat(Qt::RichText);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        // With true the label would open links itself and not emit linkActivated, going past the
        // scheme test in onLinkActivated.
        label->setOpenExternalLinks(false);
        connect(label, &QLabel::linkActivated, this, &AssemblaCreateTicketDialog::onLinkActivated);
    }

    auto* buttons = new QHBoxLayout;
    m_copyUrl = new QPushButton(QStringLiteral("Copy URL"));
    m_copyUrl->setObjectName(QStringLiteral("copyUrlButton"));
    m_copyUrl->setAutoDefault(false);
    m_create = new QPushButton(QStringLiteral("Create"));
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setDefault(true);
    m_addLogs = new QPushButton(QStringLiteral("Add Logs To Ticket"));
    m_addLogs->setObjectName(QStringLiteral("addLogsToTicketButton"));
    m_addLogs->setAutoDefault(false);
    m_cancel = new QPushButton(QStringLiteral("Close"));
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setAutoDefault(false);
    buttons->addWidget(m_copyUrl);
    buttons->addStretch();
    buttons->addWidget(m_create);
    buttons->addWidget(m_addLogs);
    buttons->addWidget(m_cancel);
    layout->addLayout(buttons);

    // Shown once a ticket was created, since there is no URL to copy before that.
    m_copyUrl->hide();
    m_addLogs->hide();
    m_stack->setCurrentWidget(m_createPage);

    // The clicked signal comes from the user alone; setChecked() in code does not emit it and so
    // brings up no warning.
    connect(m_attachLogs, &QCheckBox::clicked, this, &AssemblaCreateTicketDialog::onAttachLogsClicked);
    connect(m_attachScreenshot, &QCheckBox::clicked, this, &AssemblaCreateTicketDialog::onAttachScreenshotClicked);
    connect(m_create, &QPushButton::clicked, this, &AssemblaCreateTicketDialog::onCreateClicked);
    connect(m_cancel, &QPushButton::clicked, this, &AssemblaCreateTicketDialog::onCancelClicked);
    connect(m_copyUrl, &QPushButton::clicked, this, &AssemblaCreateTicketDialog::onCopyUrlClicked);
    connect(m_validate, &QPushButton::clicked, this, &AssemblaCreateTicketDialog::onValidateTicketNumberClicked);
    connect(m_addLogs, &QPushButton::clicked, this, &AssemblaCreateTicketDialog::onAddLogsClicked);
}

// Call before the dialog is shown. Besides changing the page, it makes Add Logs the button that
// Enter presses, in place of Create, which is hidden.
void AssemblaCreateTicketDialog::setAddLogsToTicketMode(bool on)
{
    d->addLogsMode = on;
    if (on) {
        setWindowTitle(QStringLiteral("Add Logs To Assembla Ticket"));
        m_stack->setCurrentWidget(m_addToTicketPage);
        m_addLogs->setDefault(true);
    }
    m_addLogs->setVisible(on);
    m_create->setVisible(!on);
}

void AssemblaCreateTicketDialog::setSources(const SupportEmailDialog::Sources& sources)
{
    // Nothing is read from the sources until logs are attached, and the database paths and key are
    // passed on only when the databases box is ticked.
    d->sources = sources;
}

void AssemblaCreateTicketDialog::setScreenshotWindow(QWidget* window)
{
    // Held by a guarded pointer: if the window is destroyed first, the screenshot is taken of the
    // parent's window instead.
    d->screenshotWindow = window;
}

QString AssemblaCreateTicketDialog::progressText() const
{
    return m_progress->text();
}

// --- users ---

void AssemblaCreateTicketDialog::populateHardcodedUsers()
{
    const auto fill = [](QComboBox* combo, const kx::AssemblaUser& user) {
        combo->clear();
        // The entry carries no data, so currentData() turns into an empty string for it. That is
        // how onCreateClicked recognises that nobody was chosen.
        combo->addItem(QStringLiteral("--"));
        if (!user.isEmpty())
            combo->addItem(qt(user.name), qt(user.id));
    };
    // Gives the form something to choose from at once, before the tracker has answered, and keeps
    // it usable if the answer never comes. Each list has at most two entries.
    fill(m_assignedTo, kx::AssemblaConfig::defaultAssignee());
    fill(m_reportedBy, kx::AssemblaConfig::defaultReporter());
}

void AssemblaCreateTicketDialog::selectDefaultAssignee()
{
    const QString id = qt(kx::AssemblaConfig::defaultAssignee().id);
    // Without a configured default, or when the received users lack that id, the box stays on
    // "--". The reporter gets no such preselection, so creating asks about it.
    const int index = id.isEmpty() ? -1 : m_assignedTo->findData(id, Qt::UserRole, Qt::MatchExactly);
    if (index >= 0)
        m_assignedTo->setCurrentIndex(index);
}

void AssemblaCreateTicketDialog::requestUsers()
{
    const QPointer<AssemblaCreateTicketDialog> guard(this);
    d->usersService.call([guard](const KivoWebError& error, const std::vector<kx::AssemblaUser>& received) {
        if (!guard)
            return;
        if (received.empty()) {
            // The lists filled in the constructor stay. The warning may run its own loop, in which
            // the dialog can be destroyed, so nothing touches it afterwards.
            guard->warn(QStringLiteral("Cannot retrieve Assembla users, using default ones.\nError: ") +
                        errorText(error));
            return;
        }
        // Copied because the received list is const and has to be sorted by the user type's own
        // order.
        std::vector<kx::AssemblaUser> users = received;
        std::sort(users.begin(), users.end(), kx::AssemblaUser::lessThen);
        for (QComboBox* combo : {guard->m_reportedBy, guard->m_assignedTo}) {
            combo->clear();
            combo->addItem(QStringLiteral("--"));
            for (const kx::AssemblaUser& user : users)
                combo->addItem(qt(user.name), qt(user.id));
        }
        // clear() dropped the selection made from the built-in list, so the default is looked up
        // again among the new entries.
        guard->selectDefaultAssignee();
    });
}

// --- progress ---

void AssemblaCreateTicketDialog::appendLogLabelText(const QString& text)
{
    // The text goes in as markup, so callers escape error texts and other content from outside
    // first. Lines accumulate until a lookup during a run starts the label afresh.
    m_progress->setText(m_progress->text() + QStringLiteral("<br>") + text);
}

// With true, starts a run: the progress page is shown and both action buttons are off. With false,
// ends it for good: the progress page stays with "Finished" as its last line. A failed create or
// lookup that should lead back to the form does not come here with false but restores the widgets
// itself.
void AssemblaCreateTicketDialog::setInProgress(bool inProgress)
{
    m_inProgress = inProgress;
    // Off in both directions, so that a finished run cannot create a second ticket.
    m_create->setEnabled(false);
    // After a run the current page is still the progress page, so the button stays off then too.
    m_addLogs->setEnabled(!inProgress && d->addLogsMode && m_stack->currentWidget() != m_progressPage);
    m_attachDatabases->hide();
    if (inProgress)
        m_stack->setCurrentWidget(m_progressPage);
    else
        appendLogLabelText(QStringLiteral("Finished"));
}

void AssemblaCreateTicketDialog::warn(const QString& text)
{
    // A reply may come after the dialog was closed, by the user or by a
    // logout or lock that closed it: a box over a closed window would run a
    // loop that nothing ends, behind the lock or the login window.
    if (!isVisible()) {
        QLOG_WARN() << "Not shown, the ticket dialog being closed:" << text;
        return;
    }
    PopupSheet::execWarning(this, windowTitle(), text);
}

void AssemblaCreateTicketDialog::onLinkActivated(const QString& link)
{
    const QUrl url(link);
    if (url.isValid() && url.scheme() == QLatin1String("https"))
        linkOpener()(url);
    else
        QLOG_WARN() << "A link of the ticket tracker that is not https was not opened";
}

// --- creating ---

void AssemblaCreateTicketDialog::onCreateClicked()
{
    // Trimmed first, so a summary made of blanks counts as empty.
    const QString summary = m_summary->text().trimmed();
    if (summary.isEmpty()) {
        warn(QStringLiteral("Summary cannot be empty"));
        m_summary->setFocus();
        return;
    }
    // Both "--" and a user without an id end here.
    if (m_reportedBy->currentData().toString().isEmpty()) {
        const QPointer<AssemblaCreateTicketDialog> guard(this);
        // Only "No" goes on without one; a question closed by a logout or
        // quit creates nothing.
        const PopupSheet::Answer answer = PopupSheet::ask(
            this, QStringLiteral("No \"Reported by\" specified.\nWould you like to specify it?"));
        if (!guard || answer != PopupSheet::Answer::No)
            return;
    }
    // Set before the request goes out, so that a second click cannot send another and Close asks
    // before interrupting.
    setInProgress(true);
    appendLogLabelText(QStringLiteral("Creating ticket..."));

    kx::AssemblaTicket ticket;
    ticket.summary = summary.toStdString();
    ticket.description = m_description->toPlainText().trimmed().toStdString();
    ticket.reporterId = m_reportedBy->currentData().toString().toStdString();
    ticket.assignedToId = m_assignedTo->currentData().toString().toStdString();
    // checkedId() is -1 when no button is checked; the ticket then gets the default priority.
    ticket.priority = m_priorities->checkedId() > 0 ? m_priorities->checkedId() : kx::AssemblaTicket::DefaultPriority;

    const QPointer<AssemblaCreateTicketDialog> guard(this);
    d->ticketsService.create(ticket, [guard](const KivoWebError& error, const kx::AssemblaTicket& created) {
        if (!guard) {
            QLOG_ERROR() << "The dialog has been destroyed before AssemblaTicketsWebService finished";
            return;
        }
        AssemblaCreateTicketDialog* self = guard;
        if (!error.isSuccess()) {
            // Back to the form with everything typed, nothing left running.
            self->m_inProgress = false;
            // setInProgress(false) would not do here: it keeps Create disabled and writes
            // "Finished", while the user should be able to try again.
            self->m_create->setEnabled(true);
            self->m_attachDatabases->show();
            self->m_stack->setCurrentWidget(self->m_createPage);
            self->warn(QStringLiteral("Failed to create ticket: ") + errorText(error));
            return;
        }
        // Kept for the Copy URL button, which becomes visible a few lines below.
        self->d->ticket = created;
        const QString url = qt(created.url()).toHtmlEscaped();
        // The URL fills %2 and %3 in one call. Set one after the other, a percent-encoded URL with
        // "%3A" in it would have its own "%3" taken for a placeholder.
        self->appendLogLabelText(QStringLiteral("Created ticket #%1\nURL: <a href='%2'>%3</a>\n")
                                     .arg(created.number)
                                     .arg(url, url));
        self->m_copyUrl->show();
        // The run ends here only when neither box is ticked; otherwise the upload's reply or a
        // failed step ends it.
        if (self->m_attachLogs->isChecked() || self->m_attachScreenshot->isChecked())
            self->attachLogsToTicket(created.id, created.number);
        else
            self->setInProgress(false);
    });
}

void AssemblaCreateTicketDialog::onAttachLogsClicked(bool checked)
{
    if (!checked)
        warn(QStringLiteral("Without logs there is nearly 0% chance of fixing the issue.\n"
                            "Please consider attaching logs, even if you think it is not needed."));
}

void AssemblaCreateTicketDialog::onAttachScreenshotClicked(bool checked)
{
    if (!checked)
        warn(QStringLiteral("The visual state of the application may be valuable or even neccessary "
                            "information in resolving the issue.\n"
                            "Please consider attaching a screenshot, even if you think it is not needed."));
}

// --- attaching ---

void AssemblaCreateTicketDialog::attachLogsToTicket(int ticketId, int ticketNumber)
{
    // Stored because compressing and uploading come later and read the ticket from here: the id
    // links the document, the number goes into its name.
    d->logsTicketId = ticketId;
    d->logsTicketNumber = ticketNumber;
    // A box the user did not see is no choice: adding logs sends the logs only.
    const bool logs = d->addLogsMode || m_attachLogs->isChecked();
    const bool screenshot = !d->addLogsMode && m_attachScreenshot->isChecked();
    // A screenshot saved earlier is used again, so the dialog never has more than one such file to
    // remove.
    if (screenshot && d->screenshotPath.isEmpty()) {
        QWidget* window = d->screenshotWindow ? d->screenshotWindow.data()
                                              : (parentWidget() ? parentWidget()->window() : nullptr);
        if (window)
            d->screenshotPath = SupportEmailDialog::saveScreenshot(window->grab());
        // A missing screenshot does not stop the run; the logs still go, or the run ends below if
        // there are none.
        if (d->screenshotPath.isEmpty())
            appendLogLabelText(QStringLiteral("The screenshot could not be taken."));
    }
    // Alone, the screenshot is uploaded as it is. Together with logs it is packed into their
    // archive, so there is one upload either way.
    if (!logs) {
        if (d->screenshotPath.isEmpty()) {
            setInProgress(false);
            return;
        }
        appendLogLabelText(QStringLiteral("Uploading screenshot to ticket..."));
        uploadToTicket(d->screenshotPath, false);
        return;
    }

    SupportEmailDialog::LogArchiveParams params;
    params.logPath = d->sources.logPath;
    params.removeSensitiveContent = true;
    // Without the tick the paths and the key stay empty, and the archive is prepared from the log
    // alone, plus a screenshot if there is one.
    if (m_attachDatabases->isChecked()) {
        params.databasePath = d->sources.databasePath;
        params.logDatabasePath = d->sources.logDatabasePath;
        params.databaseKey = d->sources.encryptionKeyString;
    }
    if (!d->screenshotPath.isEmpty())
        params.files << d->screenshotPath;
    // Replaces an archive of an earlier run; with none, deleting null does nothing.
    delete d->archive;
    d->archive = SupportEmailDialog::prepareRiruDodevarLogArchive(params);
    // Connected before compressing starts, so the finished signal cannot be missed.
    connect(d->archive, &LogArchive::compressionFinished, this,
            &AssemblaCreateTicketDialog::onLogArchiveCompressionFinished);
    appendLogLabelText(QStringLiteral("Compressing logs..."));
    // The log stays in use and the dialog removes the screenshot itself, so the inputs are to be
    // left in place.
    d->archive->setDeleteFilesAfterCompress(false);
    // Set before the worker starts: a dialog destroyed from now on leaves the archive to the
    // worker's signal.
    d->compressing = true;
    d->archive->compressAsync();
}

void AssemblaCreateTicketDialog::onLogArchiveCompressionFinished(bool ok)
{
    // The worker is done, so until an upload begins the destructor may delete the archive directly
    // again.
    d->compressing = false;
    // The ticket itself exists by now and is kept; only the attachment is given up.
    if (!ok || !d->archive) {
        appendLogLabelText(QStringLiteral("Compression failed. Cannot attach logs to ticket."));
        setInProgress(false);
        return;
    }
    appendLogLabelText(QStringLiteral("Uploading logs to ticket..."));
    uploadToTicket(d->archive->filePath(), true);
}

void AssemblaCreateTicketDialog::uploadToTicket(const QString& filePath, bool logs)
{
    const QString what = logs ? QStringLiteral("desktop logs") : QStringLiteral("desktop screenshot");
    // By ticket and time: the tracker is outside the service, and the user's
    // address has no business in its file list.
    kx::AssemblaDocument document;
    // For ticket 512 the name begins "#512 desktop logs", followed by the UTC day and time and
    // ".zip". A screenshot sent alone ends in ".jpg".
    document.fileName = QStringLiteral("#%1 %2 %3.%4")
                            .arg(d->logsTicketNumber)
                            .arg(what, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HHmm")),
                                 logs ? QStringLiteral("zip") : QStringLiteral("jpg"))
                            .toStdString();
    document.filePath = filePath.toStdString();
    document.attachableType = kx::AssemblaDocument::Ticket;
    // The tracker's id of the ticket, not the number that the user sees and types.
    document.attachableId = d->logsTicketId;

    // From here until the reply, the destructor leaves the archive and the screenshot alone.
    d->uploading = true;
    // The file stays until the reply, also when the dialog goes first.
    const QPointer<AssemblaCreateTicketDialog> guard(this);
    // Copied out of the private data, which is gone when the reply finds no dialog. It is null for
    // a screenshot sent alone.
    LogArchive* archive = logs ? d->archive : nullptr;
    const QString screenshot = d->screenshotPath;
    // The service object is a temporary that ends with this statement, so the reply relies only on
    // what the lambda captured.
    kx::web::AssemblaDocumentsWebService().create(
        document, [guard, archive, screenshot, logs](const KivoWebError& error, const kx::AssemblaDocument&) {
            // The destructor skipped both files because of the uploading flag, so this branch has
            // to remove them, whether or not the upload succeeded.
            if (!guard) {
                QLOG_ERROR() << "The dialog has been destroyed before AssemblaDocumentsWebService finished";
                if (archive)
                    archive->deleteLater();
                if (!screenshot.isEmpty())
                    QFile::remove(screenshot);
                return;
            }
            AssemblaCreateTicketDialog* self = guard;
            // Hands the files back to the destructor, which removes them when the dialog goes.
            self->d->uploading = false;
            const QString thing = logs ? QStringLiteral("Logs") : QStringLiteral("Screenshot");
            if (error.isSuccess())
                self->appendLogLabelText(thing + QStringLiteral(" uploaded."));
            else
                self->appendLogLabelText(thing + QStringLiteral(" uploading failed with error: ") +
                                         errorText(error).toHtmlEscaped());
            // Success and failure both end the run; a failed upload is told in the progress lines
            // and is not repeated.
            self->setInProgress(false);
        });
}

// --- adding logs to a ticket ---

bool AssemblaCreateTicketDialog::validateTicketNumberInUi()
{
    if (m_ticketNumber->value() != 0)
        return true;
    PopupSheet::execWarning(this, WidgetUtil::defaultWindowTitle(), QStringLiteral("A ticket number is required"));
    m_ticketNumber->setFocus();
    return false;
}

// Serves the Validate button and, with a run already started, onAddLogsClicked. m_inProgress tells
// the two apart, both here for the label to write to and in onTicketFound for what follows.
void AssemblaCreateTicketDialog::onValidateTicketNumberClicked()
{
    const QPointer<AssemblaCreateTicketDialog> guard(this);
    if (!validateTicketNumberInUi() || !guard)
        return;
    const QString asking = QStringLiteral("Retrieving ticket info...");
    if (m_inProgress)
        m_progress->setText(QStringLiteral("<html><body>") + asking);
    else
        m_validationResult->setText(asking);
    // Off until onTicketFound turns it on again, so that only one lookup started from the button
    // is under way.
    m_validate->setEnabled(false);
    d->ticketsService.ticketByNumber(
        m_ticketNumber->value(), [guard](const KivoWebError& error, const kx::AssemblaTicket& ticket) {
            if (!guard) {
                QLOG_ERROR() << "The dialog has been destroyed before AssemblaTicketsWebService finished";
                return;
            }
            if (!error.isSuccess()) {
                // The zeros mean no ticket; onTicketFound stores them, and a later Add Logs asks
                // the tracker again.
                guard->onTicketFound(false, 0, 0, errorText(error).toHtmlEscaped());
                return;
            }
            const QString url = qt(ticket.url()).toHtmlEscaped();
            // The URL and the summary are filled in by one call, so a summary that contains "%2"
            // or the like is shown as written.
            guard->onTicketFound(true, ticket.id, ticket.number,
                                 QStringLiteral("Ticket #%1 found:<br>URL: <a href='%2'>%3</a><br>Summary: %4")
                                     .arg(ticket.number)
                                     .arg(url, url, qt(ticket.summary).toHtmlEscaped()));
        });
}

void AssemblaCreateTicketDialog::onTicketFound(bool found, int id, int number, const QString& resultText)
{
    m_validate->setEnabled(true);
    // The lookup was part of adding logs, so a found ticket goes straight on to compressing
    // without another click.
    if (m_inProgress) {
        appendLogLabelText(resultText);
        if (found) {
            attachLogsToTicket(id, number);
            return;
        }
        // Nothing to attach to: back to the number, ready for another try.
        m_inProgress = false;
        m_stack->setCurrentWidget(m_addToTicketPage);
        m_attachDatabases->show();
        m_addLogs->setEnabled(true);
    }
    // Reached after a plain validation, or after a failed lookup within a run. Clearing both
    // numbers on failure forgets a ticket found earlier.
    d->logsTicketId = found ? id : 0;
    d->logsTicketNumber = found ? number : 0;
    m_validationResult->setText(QStringLiteral("<html><body>") + resultText);
}

void AssemblaCreateTicketDialog::onAddLogsClicked()
{
    const QPointer<AssemblaCreateTicketDialog> guard(this);
    if (!validateTicketNumberInUi() || !guard)
        return;
    // Has to come before the lookup: without m_inProgress, onTicketFound would only show the
    // result and attach nothing.
    setInProgress(true);
    if (d->logsTicketId != 0 && d->logsTicketNumber != 0)
        attachLogsToTicket(d->logsTicketId, d->logsTicketNumber);
    else
        onValidateTicketNumberClicked();
}

// --- the rest ---

void AssemblaCreateTicketDialog::onCopyUrlClicked()
{
    // The URL comes from the create reply, which also makes this button visible, so a created
    // ticket is there by then.
    QGuiApplication::clipboard()->setText(qt(d->ticket.url()));
    PopupSheet::execInformation(this, WidgetUtil::defaultWindowTitle(),
                                QStringLiteral("Ticket's URL copied to clipboard"));
}

void AssemblaCreateTicketDialog::onCancelClicked()
{
    // The question runs its own loop, and the run can go on or the dialog be destroyed meanwhile,
    // hence the guard before reject().
    if (m_inProgress) {
        const QPointer<AssemblaCreateTicketDialog> guard(this);
        const bool interrupt = PopupSheet::execQuestion(
            this, QStringLiteral("Ticket creation is in progress.\nAre you sure you want to interrupt it?"));
        if (!guard || !interrupt)
            return;
    }
    // Closes the dialog but cancels no request: a ticket already sent for creation may still
    // appear in the tracker.
    reject();
}
