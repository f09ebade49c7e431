// The settings window's Support page: the log level, the log database's
// state and clearing, the problem report and feedback, and the statistics
// of the local database and of the network traffic.
#include "ui/settings/SettingsWidget.h"

#include "session/LogLevel.h"
#include "core/connect/RiruDodevar.h"
#include "core/connect/store/DBHelperConversation.h"
#include "dao/ConversationDao.h"
#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"
#include "dao/MultiPartyChatDao.h"
#include "db/LogDatabase.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "duvoz/duvoz/model/assembla/KxAssemblaConfig.h"
#include "qslog/QsLog.h"
#include "session/ChangeNotificationReceiver.h"
#include "sip/KivoSip.h"
#include "ui/models/MediaFileAttachmentListModel.h"
#include "ui/models/MediaFileUploadListModel.h"
#include "ui/settings/AssemblaCreateTicketDialog.h"
#include "ui/settings/SupportEmailDialog.h"
#include "ui/settings/SupportSourceHost.h"
#include "ui_SettingsSupportPage.h"
#include "ui_SettingsWidget.h"
#include "util/LogUtil.h"
#include "webclient/WebClient.h"
#include "widget/ModalLoop.h"
#include "widget/NotificationHost.h"
#include "widget/PopupSheet.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QPointer>
#include <QScrollArea>
#include <QSqlDatabase>
#include <QTimer>

namespace {

// The buttons "1", "2" and "3" and the process logger's levels they stand for.
constexpr int levelOfButtonOne = QsLogging::SupportLevel;
constexpr int levelOfButtonTwo = QsLogging::InfoLevel;
constexpr int levelOfButtonThree = QsLogging::TraceLevel;

} // namespace

// Runs once to build the page and wire its buttons; loadSupportPage() then fills in what can
// change later and is called again on each entry. The page is made without a parent, and
// setWidget() hands it to the scroll area, so it is destroyed with the settings window. setupUi()
// has to come before the rest, since the lines below it use the form's widgets.
void SettingsWidget::setupSupportPage()
{
    // Taller than a small screen: the page scrolls, the window stays inside the screen.
    auto* scroll = new QScrollArea(ui->supportPage);
    scroll->setObjectName(QStringLiteral("supportPageScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The page takes the width of the viewport and grows only downwards, which is why the
    // horizontal bar can be switched off on the next line.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    m_supportPage = std::make_unique<Ui::SettingsSupportPage>();
    m_supportPage->setupUi(page);
    scroll->setWidget(page);
    ui->supportPageLayout->addWidget(scroll);

    // In an exclusive group, checking one button unchecks the other two, so the code elsewhere
    // only ever sets the button it wants.
    auto* levels = new QButtonGroup(page);
    levels->setExclusive(true);
    for (QPushButton* button : {m_supportPage->logLevelOneButton, m_supportPage->logLevelTwoButton,
                                m_supportPage->logLevelThreeButton}) {
        levels->addButton(button);
        // Connected to clicked, not toggled: setChecked() in loadSupportPage() emits no clicked,
        // so filling in the page does not write the level back.
        connect(button, &QPushButton::clicked, this, &SettingsWidget::onLogLevelButtonClicked);
    }
    connect(m_supportPage->clearLogDatabaseButton, &QPushButton::clicked, this,
            &SettingsWidget::onClearLogDatabaseClicked);
    connect(m_supportPage->reportErrorButton, &QPushButton::clicked, this, &SettingsWidget::onReportErrorClicked);
    connect(m_supportPage->sendFeedbackButton, &QPushButton::clicked, this,
            &SettingsWidget::onSendFeedbackClicked);
    connect(m_supportPage->createAssemblaTicketButton, &QPushButton::clicked, this,
            &SettingsWidget::onCreateAssemblaTicketClicked);
    connect(m_supportPage->addLogsToAssemblaTicketButton, &QPushButton::clicked, this,
            &SettingsWidget::onAddLogsToAssemblaTicketClicked);
    loadSupportPage();
}

// Lists the kinds of traffic being logged, in a fixed order. With web and pushNotifications set
// the result is "Enabled (W, P)"; with none set it is "Disabled".
QString SettingsWidget::logDatabaseText(bool web, bool sip, bool changeNotifications, bool pushNotifications)
{
    QStringList kinds;
    if (web)
        kinds << QStringLiteral("W");
    if (sip)
        kinds << QStringLiteral("S");
    if (changeNotifications)
        kinds << QStringLiteral("CN");
    if (pushNotifications)
        kinds << QStringLiteral("P");
    if (kinds.isEmpty())
        return QStringLiteral("Disabled");
    return QStringLiteral("Enabled (%1)").arg(kinds.join(QStringLiteral(", ")));
}

// Brings the page in line with the tester mode and the saved settings. It sets state without
// saving any, so it can run as often as the page is entered.
void SettingsWidget::loadSupportPage()
{
    // For support staff, and only where the installer pointed the program at a tracker.
    const bool tickets = kx::Session::instance()->isTesterMode() && kx::AssemblaConfig::isConfigured();
    for (QWidget* row : std::initializer_list<QWidget*>{
             m_supportPage->createAssemblaTicketLabel, m_supportPage->createAssemblaTicketButton,
             m_supportPage->createAssemblaTicketLine, m_supportPage->addLogsToAssemblaTicketLabel,
             m_supportPage->addLogsToAssemblaTicketButton, m_supportPage->addLogsToAssemblaTicketLine,
             m_supportPage->createAssemblaTicketLine_2})
        row->setVisible(tickets);
    // Tester mode shows button three without reading the saved level, which matches what
    // onLogLevelButtonClicked() enforces.
    if (kx::Session::instance()->isTesterMode()) {
        m_supportPage->logLevelThreeButton->setChecked(true);
    } else {
        // A saved level that none of the three buttons stands for leaves the group as it is.
        switch (QsLogging::Logger::loadLoggingLevel()) {
        case levelOfButtonOne:
            m_supportPage->logLevelOneButton->setChecked(true);
            break;
        case levelOfButtonTwo:
            m_supportPage->logLevelTwoButton->setChecked(true);
            break;
        case levelOfButtonThree:
            m_supportPage->logLevelThreeButton->setChecked(true);
            break;
        default:
            break; // the form's "1"
        }
    }
    m_supportPage->logDatabaseLabel->setText(
        logDatabaseText(kx::LogDatabase::isWebEnabled(), kx::LogDatabase::isSipEnabled(),
                        kx::LogDatabase::isChangeNotificationEnabled(), kx::LogDatabase::isPushNotificationEnabled()));
}

// One slot serves all three buttons. In tester mode it refuses the click and puts the mark back on
// button three; otherwise it sets the level and tries to save it.
void SettingsWidget::onLogLevelButtonClicked(bool checked)
{
    if (kx::Session::instance()->isTesterMode()) {
        PopupSheet::execInformation(window(), QString(), QStringLiteral("In tester mode log level is always 3"));
        // The click has already moved the mark, so it is moved back by hand. setChecked() emits no
        // clicked, so this does not call the slot again.
        m_supportPage->logLevelThreeButton->setChecked(true);
        return;
    }
    if (!checked)
        return;
    // sender() is valid only while a signal is being delivered, so this slot must not be called as
    // a plain function. Button one is the case left over when neither comparison matches.
    const QObject* button = sender();
    int level = levelOfButtonOne;
    if (button == m_supportPage->logLevelTwoButton)
        level = levelOfButtonTwo;
    else if (button == m_supportPage->logLevelThreeButton)
        level = levelOfButtonThree;
    // The KivoSip held by m_riruDodevar comes first; m_sip is used when there is no such object or
    // it has none.
    KivoSip* sip = m_riruDodevar && m_riruDodevar->sip() ? m_riruDodevar->sip() : m_sip;
    // Not saved, the level still holds until the program ends.
    if (!LogLevel::set(level, sip))
        sayNotSaved(
            QStringLiteral("The log level holds until the program ends, but it could not be saved for "
                           "the next start: the settings file cannot be written (is the disk full?)."),
            [] {});
}

// Ends in one of three boxes: no instance, rows not deleted, or done. The success text is reached
// only after deleteAllRows() has returned true.
void SettingsWidget::onClearLogDatabaseClicked()
{
    QLOG_SUPPO() << "Clear log database invoked";
    kx::LogDatabase* database = kx::LogDatabase::instance();
    if (!database) {
        PopupSheet::execWarning(window(), QString(), QStringLiteral("There is no log database instance"));
        return;
    }
    if (!database->deleteAllRows()) {
        PopupSheet::execWarning(window(), QString(), QStringLiteral("The log database could not be cleared"));
        return;
    }
    PopupSheet::execInformation(window(), QString(), QStringLiteral("Log database has been cleared"));
}

// Collects what a report may contain and runs the dialog until it closes. The application object
// is asked through the SupportSourceHost interface; where it does not implement that, just the log
// path is known, the database paths stay empty and the dialog offers no database boxes.
void SettingsWidget::doReportErrorDialog(WebClient* webClient)
{
    SupportEmailDialog::Sources sources;
    if (const auto* host = dynamic_cast<const SupportSourceHost*>(QCoreApplication::instance()))
        sources = host->supportSources();
    else
        sources.logPath = LogUtil::logPath();
    SupportEmailDialog dialog(nullptr);
    dialog.setWebClient(webClient);
    dialog.setSources(sources);
    dialog.execReportErrorDialog();
}

void SettingsWidget::onReportErrorClicked()
{
    doReportErrorDialog(m_webClient);
}

// Serves both ticket buttons; addLogs selects the mode. The dialog is a child of this widget and
// ModalLoop::exec() keeps events running, so the settings window can be destroyed while the dialog
// is open and take the dialog with it. The QPointer then reads null and the clean-up below is
// skipped; a dialog on the stack would be destroyed twice.
void SettingsWidget::runAssemblaTicketDialog(bool addLogs)
{
    const QPointer<AssemblaCreateTicketDialog> dialog(new AssemblaCreateTicketDialog(this));
    dialog->setAddLogsToTicketMode(addLogs);
    // Without a SupportSourceHost the sources shrink to the log path, as in doReportErrorDialog();
    // the other three fields stay empty.
    if (const auto* host = dynamic_cast<const SupportSourceHost*>(QCoreApplication::instance()))
        dialog->setSources(host->supportSources());
    else
        dialog->setSources({LogUtil::logPath(), QString(), QString(), QString()});
    if (auto* host = dynamic_cast<NotificationHost*>(QCoreApplication::instance()))
        dialog->setScreenshotWindow(host->activationWindow());
    ModalLoop::exec(dialog);
    if (dialog)
        dialog->deleteLater();
}

void SettingsWidget::onCreateAssemblaTicketClicked()
{
    runAssemblaTicketDialog(false);
}

void SettingsWidget::onAddLogsToAssemblaTicketClicked()
{
    runAssemblaTicketDialog(true);
}

// No sources are set here, because feedback carries just a subject and a message.
void SettingsWidget::onSendFeedbackClicked()
{
    SupportEmailDialog dialog(nullptr);
    dialog.setWebClient(m_webClient);
    dialog.execFeedbackDialog();
}

// Called when the page comes up. The counters are filled in at once, so the user does not look at
// old numbers until the timer first fires, and the timer starts only for a visible window.
void SettingsWidget::enterSupportPage()
{
    loadSupportPage(); // tester mode may have changed since the window was made
    populateStats();
    onNetworkStatsTimerTimedOut();
    if (isVisible())
        m_networkStatsTimer->start();
}

// Fills in the counts of the local database. They are taken once per entry to the page and, unlike
// the network numbers, are not refreshed by the timer.
void SettingsWidget::populateStats()
{
    // Without a signed-in user's database there is nothing to count.
    const QSqlDatabase db = QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
    // The connection was looked up with false as its second argument, so the lookup does not open
    // it. When either database is closed the labels keep their earlier text.
    if (!db.isOpen() || !KxDatabase::isDefaultInstanceOpen())
        return;
    // Without a web client the id is empty, and the group count below is asked for that empty id.
    const QString myKivoId = m_webClient ? m_webClient->credentials().kivoId : QString();
    const auto show = [](QLabel* label, int value) { label->setText(QString::number(value)); };
    show(m_supportPage->conversationCountLabel, ConversationDao::count(db));
    show(m_supportPage->messageCountLabel, core::connect::DBHelperConversation::getMessagesCount(db));
    show(m_supportPage->userCountLabel, KivoUserDao::count(db));
    show(m_supportPage->groupCountLabel, KivoGroupDao::countForUser(myKivoId, db));
    show(m_supportPage->mpCountLabel, MultiPartyChatDao::count(db));
    show(m_supportPage->mediaFilesUploadsLabel, MediaFileUploadListModel::totalCount());
    show(m_supportPage->mediaFilesAttachmentsLabel, MediaFileAttachmentListModel::totalCount());
}

// Serves both as the timer's slot and as a direct call from enterSupportPage(). Each source may be
// missing on its own; its labels then keep the last numbers shown, not zero.
void SettingsWidget::onNetworkStatsTimerTimedOut()
{
    if (m_riruDodevar && m_riruDodevar->sip()) {
        const KivoSip* sip = m_riruDodevar->sip();
        m_supportPage->statSentMessagesLabel->setText(QString::number(sip->statSentMessages()));
        m_supportPage->statReceivedMessagesLabel->setText(QString::number(sip->statReceivedMessages()));
        m_supportPage->statNotifiesMessagesLabel->setText(QString::number(sip->statReceivedNotifies()));
    }
    if (m_changeNotificationReceiver)
        m_supportPage->statChangeNotificationsLabel->setText(
            QString::number(m_changeNotificationReceiver->receivedCount()));
    if (m_webClient)
        m_supportPage->statWebRequestsLabel->setText(QString::number(m_webClient->jsonRequestCount()));
}
