/*
 * A test panel that starts and stops the SIP layer and runs message downloads by hand. Form builds
 * the widgets, while Private holds the SIP pointer and the download objects between clicks.
 * onStartWebserviceClicked() stores the page size, picks the task or one of three paged services
 * and disables Start; the completion handler enables it again. The handlers hold a plain pointer
 * to that button, so the downloads have to end before the widgets do.
 */
#include "debug/webtest/MessageWebservicesTestWidget.h"

#include "duvoz/duvoz/controller/KxGetMessagesTask.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedChangeNotificationsWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessageStatusesWebService.h"
#include "duvoz/duvoz/web/messaging/KxGetPagedSecureMessagesWebService.h"
#include "sip/KivoSip.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

using kx::web::GetPagedMessagesBaseWebService;

namespace {

// Which paged download the panel's service object is.
enum class Download { None, Messages, Statuses, ChangeNotifications };

// Gives the caller a new service of the chosen kind, or null for None. The switch has no default,
// so a compiler can warn about a kind that was added without a case.
std::unique_ptr<GetPagedMessagesBaseWebService> makeService(Download kind)
{
    // On kxlib's default web client, as the client's own downloads run.
    switch (kind) {
    case Download::Messages:
        return std::make_unique<kx::web::GetPagedSecureMessagesWebService>(nullptr);
    case Download::Statuses:
        return std::make_unique<kx::web::GetPagedSecureMessageStatusesWebService>(nullptr);
    case Download::ChangeNotifications:
        return std::make_unique<kx::web::GetPagedChangeNotificationsWebService>(nullptr);
    case Download::None:
        break;
    }
    return nullptr;
}

} // namespace

// What has to survive from one click to the next. It is freed ahead of the form because a running
// download still holds a handler that points at a form button.
class MessageWebservicesTestWidget::Private
{
public:
    // The SIP layer goes with the session; the panel must not call a gone one.
    QPointer<KivoSip> sip;
    // Destroying either cancels its download, whose completion is then never called.
    std::unique_ptr<kx::GetMessagesTask> downloadTask;
    // Kept after its download has finished, so that another start of the same kind can go on from
    // its paging state.
    std::unique_ptr<GetPagedMessagesBaseWebService> pagedService;
    // Remembers which service pagedService points at, since the base class pointer does not tell;
    // the two are set together.
    Download pagedServiceKind = Download::None;
};

// Plain pointers to the panel's widgets. Qt's parent and child tree owns the widgets, so there is
// nothing to free here, and setupUi() has to run before a pointer is used.
struct MessageWebservicesTestWidget::Form
{
    QPushButton* startSipButton;
    QPushButton* stopSipButton;
    QPushButton* registerSipButton;
    QPushButton* unregisterSipButton;
    QRadioButton* allPagesRadioButton;
    QRadioButton* singlePageRadioButton;
    QSpinBox* perPageSpinBox;
    QCheckBox* emptyDbCheckBox;
    QRadioButton* messagesRadioButton;
    QRadioButton* statusesRadioButton;
    QRadioButton* cnRadioButton;
    QRadioButton* taskRadioButton;
    QPushButton* startWebServiceButton;

    void setupUi(QWidget* form)
    {
        form->setObjectName(QStringLiteral("MessageWebservicesTestWidget"));
        form->setWindowTitle(QStringLiteral("Messaging Webservices Test"));
        form->resize(391, 547);
        auto* outer = new QVBoxLayout(form);
        outer->setObjectName(QStringLiteral("verticalLayout_2"));
        // Returns the widget or layout under its own type, so a new object can be named and stored
        // in one expression.
        const auto named = [](auto* widget, const char* name) {
            widget->setObjectName(QString::fromLatin1(name));
            return widget;
        };

        auto* sipBox = named(new QGroupBox(QStringLiteral("SIP"), form), "groupBox");
        outer->addWidget(sipBox);
        auto* sipRow = named(new QHBoxLayout(sipBox), "horizontalLayout");
        startSipButton = named(new QPushButton(QStringLiteral("Start"), sipBox), "startSipButton");
        stopSipButton = named(new QPushButton(QStringLiteral("Stop"), sipBox), "stopSipButton");
        registerSipButton = named(new QPushButton(QStringLiteral("Register"), sipBox), "registerSipButton");
        unregisterSipButton = named(new QPushButton(QStringLiteral("Unregister"), sipBox), "unregisterSipButton");
        // The order of this list is the order of the buttons on the panel.
        for (QPushButton* b : {startSipButton, stopSipButton, registerSipButton, unregisterSipButton})
            sipRow->addWidget(b);

        auto* webBox = named(new QGroupBox(QStringLiteral("Webservice"), form), "groupBox_2");
        outer->addWidget(webBox);
        auto* column = named(new QVBoxLayout(webBox), "verticalLayout");
        // Made without a parent; addLayout() in the next step gives it one.
        auto* pagesRow = named(new QHBoxLayout, "horizontalLayout_4");
        column->addLayout(pagesRow);
        allPagesRadioButton = named(new QRadioButton(QStringLiteral("All pages"), webBox), "allPagesRadioButton");
        allPagesRadioButton->setChecked(true);
        singlePageRadioButton =
            named(new QRadioButton(QStringLiteral("Single page"), webBox), "singlePageRadioButton");
        pagesRow->addWidget(allPagesRadioButton);
        pagesRow->addWidget(singlePageRadioButton);
        auto* perPageRow = named(new QHBoxLayout, "horizontalLayout_2");
        column->addLayout(perPageRow);
        perPageRow->addWidget(named(new QLabel(QStringLiteral("Per page:"), webBox), "label"));
        perPageSpinBox = named(new QSpinBox(webBox), "perPageSpinBox");
        // Has to come before the value: a spin box starts with a range of 0 to 99 and clamps what
        // it is given.
        perPageSpinBox->setRange(1, 1000);
        perPageSpinBox->setValue(30);
        perPageRow->addWidget(perPageSpinBox);
        emptyDbCheckBox = named(new QCheckBox(QStringLiteral("Empty Database"), webBox), "emptyDbCheckBox");
        column->addWidget(emptyDbCheckBox);
        messagesRadioButton = named(new QRadioButton(QStringLiteral("Messages"), webBox), "messagesRadioButton");
        statusesRadioButton = named(new QRadioButton(QStringLiteral("Statuses"), webBox), "statusesRadioButton");
        cnRadioButton = named(new QRadioButton(QStringLiteral("Change Notifications"), webBox), "cnRadioButton");
        taskRadioButton = named(new QRadioButton(QStringLiteral("Task"), webBox), "taskRadioButton");
        // The four choose among themselves; the page range has a group of its own.
        auto* downloads = new QButtonGroup(webBox);
        // None of the four is checked at first, so Start can be clicked with no download chosen.
        for (QRadioButton* b : {messagesRadioButton, statusesRadioButton, cnRadioButton, taskRadioButton}) {
            column->addWidget(b);
            downloads->addButton(b);
        }
        auto* startRow = named(new QHBoxLayout, "horizontalLayout_3");
        column->addLayout(startRow);
        startWebServiceButton = named(new QPushButton(QStringLiteral("Start"), webBox), "startWebServiceButton");
        startRow->addWidget(startWebServiceButton);
        // Takes up the free width, so the button stays at the left.
        startRow->addStretch(1);
    }
};

MessageWebservicesTestWidget::MessageWebservicesTestWidget(KivoSip* sip, QWidget* parent)
    : QWidget(parent), d(std::make_unique<Private>()), ui(std::make_unique<Form>())
{
    // May be null, in which case the SIP buttons do nothing.
    d->sip = sip;
    ui->setupUi(this);
    // Replaces the 30 from setupUi() with the default shared by all services. The box clamps to 1
    // to 1000, so a default of 2000 would show as 1000, and the next Start would store that.
    ui->perPageSpinBox->setValue(GetPagedMessagesBaseWebService::defaultPerPage());
    // Radio buttons under one parent exclude each other unless they are grouped. All six sit in
    // the same box, so without the groups a click on "Messages" would clear "All pages".
    auto* pageRange = new QButtonGroup(this);
    pageRange->addButton(ui->allPagesRadioButton);
    pageRange->addButton(ui->singlePageRadioButton);

    connect(ui->startSipButton, &QPushButton::clicked, this, &MessageWebservicesTestWidget::onStartSipClicked);
    connect(ui->stopSipButton, &QPushButton::clicked, this, &MessageWebservicesTestWidget::onStopSipClicked);
    connect(ui->registerSipButton, &QPushButton::clicked, this, &MessageWebservicesTestWidget::onRegisterSipClicked);
    connect(ui->unregisterSipButton, &QPushButton::clicked, this,
            &MessageWebservicesTestWidget::onUnregisterSipClicked);
    connect(ui->startWebServiceButton, &QPushButton::clicked, this,
            &MessageWebservicesTestWidget::onStartWebserviceClicked);
}

// The task and the service go before the form whose button their
// completions would enable.
MessageWebservicesTestWidget::~MessageWebservicesTestWidget()
{
    // Done by hand, so the order does not hang on how the members are declared. The buttons
    // themselves are deleted later, in the QWidget destructor.
    d.reset();
}

void MessageWebservicesTestWidget::onStartSipClicked()
{
    // The pointer turns null when the SIP object is deleted, and the click then does nothing.
    if (d->sip)
        d->sip->start();
}

void MessageWebservicesTestWidget::onStopSipClicked()
{
    if (d->sip)
        d->sip->stop();
}

void MessageWebservicesTestWidget::onRegisterSipClicked()
{
    if (d->sip)
        d->sip->setRegistered(true, true);
}

void MessageWebservicesTestWidget::onUnregisterSipClicked()
{
    if (d->sip)
        d->sip->setRegistered(false, true);
}

void MessageWebservicesTestWidget::onStartWebserviceClicked()
{
    const bool isDbEmpty = ui->emptyDbCheckBox->isChecked();
    // Every service made from now on takes it, the client's own included.
    GetPagedMessagesBaseWebService::setDefaultPerPage(ui->perPageSpinBox->value());
    // The handlers below copy this pointer and capture neither the panel nor its form. It stays
    // good while they can run, because the destructor drops the downloads before the button.
    QPushButton* start = ui->startWebServiceButton;

    if (ui->taskRadioButton->isChecked()) {
        // Replacing the task destroys the former one. A kept paged service is left alone, so its
        // paging state survives a task run.
        d->downloadTask = std::make_unique<kx::GetMessagesTask>();
        // Disabled before the start, not after: if the completion came within start() itself, the
        // button would otherwise stay disabled for good.
        start->setEnabled(false);
        // The result is ignored, so the button comes back after a failure as well.
        d->downloadTask->start(isDbEmpty, [start](bool) { start->setEnabled(true); });
        return;
    }

    Download kind = Download::None;
    if (ui->messagesRadioButton->isChecked())
        kind = Download::Messages;
    else if (ui->statusesRadioButton->isChecked())
        kind = Download::Statuses;
    else if (ui->cnRadioButton->isChecked())
        kind = Download::ChangeNotifications;
    // With no download chosen a kept service is dropped along with its paging state, and Start
    // stays enabled.
    if (kind == Download::None) {
        d->pagedService.reset();
        d->pagedServiceKind = Download::None;
        return;
    }
    // The same download again goes on with its paging state and page size.
    if (!d->pagedService || d->pagedServiceKind != kind) {
        // The assignment destroys the service of the other kind. Only a new one takes the page
        // size: Messages started at 30 stays at 30 when the box is raised to 50, while a change to
        // Statuses then runs with 50.
        d->pagedService = makeService(kind);
        d->pagedServiceKind = kind;
    }
    start->setEnabled(false);
    // Set on each start, so unlike the page size this choice also reaches a service that was kept.
    d->pagedService->setSinglePageOnly(ui->singlePageRadioButton->isChecked());
    // Neither the error nor the number is shown on the panel; the handler only gives the button
    // back.
    d->pagedService->call(isDbEmpty, [start](const kx::web::KivoWebError&, int) { start->setEnabled(true); });
}
