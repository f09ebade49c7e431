#include "ui/settings/SettingsWidget.h"

#include "core/connect/RiruDodevar.h"
#include "duvoz/duvoz/model/KxSession.h"
#include "qslog/QsLog.h"
#include "session/ChangeNotificationReceiver.h"
#include "ui_SettingsEscalatedCallPage.h"
#include "ui_SettingsNotificationsPage.h"
#include "ui_SettingsProfilePage.h"
#include "ui_SettingsSoundsPage.h"
#include "ui/settings/DeviceSettingsHost.h"
#include "ui_SettingsGeneralPage.h"
#include "ui_SettingsSecurityPage.h"
#include "ui_SettingsSupportPage.h"
#include "ui_SettingsWidget.h"
#include "util/AppVersion.h"
#include "util/Settings.h"
#include "webclient/WebClient.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QListWidgetItem>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSignalBlocker>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace {

const char settingsStyleSheet[] = R"(
#SettingsWidget, #securityPage { background-color: white; }
#categoryListWidget { background-color: #F2F2F2; color: #0074A7; font-size: 9pt; }
#versionLabel { background-color: #F2F2F2; padding: 3px; }
QListWidget::item { height: 30px; }
#categoryListWidget::item:disabled { color: #9A9A9A; }
#generalLabel, #securityLabel, #supportLabel, #expertLabel, #soundsLabel { font-weight: bold; }
SwitchButton { min-width: 80px; max-width: 80px; min-height: 24px; max-height: 24px; }
QPushButton { min-height: 24px; max-height: 24px; }
#securityPage QFrame QFrame[frameShape="4"] { border: none; background-color: #B6B6B6; max-height: 1px; }
QPushButton:checked { background-color: #005085; }
#settingsNotSavedLabel { color: #B00020; background-color: #FDECEA; border: 1px solid #F5C2C0; padding: 6px; }
#securityAdminLabel, #securityDeviceLabel, #soundsIncomingMessagesLabel, #soundsOtherMessagesLabel,
#troubleshootingLabel, #profileAvatarLabel, #profilePresenceLabel { font-size: 9pt; color: #193D66; }
)";

// Categories whose pages are in this build. The others are listed disabled
// until their pages come.
bool pageIsBuilt(int category)
{
    switch (category) {
    case SettingsWidget::MyProfile:
    case SettingsWidget::Support:
    case SettingsWidget::Sounds:
    case SettingsWidget::Notifications:
    case SettingsWidget::EscalatedCall:
    case SettingsWidget::General:
    case SettingsWidget::Security:
    case SettingsWidget::Expert:
        return true;
    default:
        return false;
    }
}

} // namespace

SettingsWidget::SettingsWidget(QWidget* parent) : QFrame(parent), ui(std::make_unique<Ui::SettingsWidget>())
{
    setWindowFlags(windowFlags() & ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                                     Qt::WindowContextHelpButtonHint));
    ui->setupUi(this);
    m_notSavedLabel = new QLabel(this);
    m_notSavedLabel->setObjectName(QStringLiteral("settingsNotSavedLabel"));
    m_notSavedLabel->setTextFormat(Qt::PlainText);
    m_notSavedLabel->setWordWrap(true);
    m_notSavedLabel->hide();
    ui->pageLayout->insertWidget(0, m_notSavedLabel);
    setupSupportPage();
    setStyleSheet(QLatin1String(settingsStyleSheet));
    m_deviceSettingsHost = dynamic_cast<DeviceSettingsHost*>(QCoreApplication::instance());
    // Each page loads its controls before it connects them.
    setupProfilePage();
    setupSoundsAndNotificationsPages();
    setupEscalatedCallPage();
    setupGeneralPage();
    setupSecurityPage();
    ui->versionLabel->setText(versionText(AppVersion::text()));
    // After the pages: the Notifications page's own "mark all read" button
    // is the one a search of the window by name finds first.
    m_debugDashboard = new DebugDashboard(ui->expertPage);
    m_debugDashboard->setObjectName(QStringLiteral("debugDashboard"));
    ui->expertPageLayout->addWidget(m_debugDashboard);

    for (int row = 0; row < ui->categoryListWidget->count(); ++row) {
        QListWidgetItem* item = ui->categoryListWidget->item(row);
        const bool available = isCategoryAvailable(row);
        if (!available)
            item->setFlags(item->flags() & ~(Qt::ItemIsEnabled | Qt::ItemIsSelectable));
        ui->stackedWidget->widget(row)->setEnabled(available);
    }
    // Support tools, for testers only.
    ui->categoryListWidget->item(Expert)->setHidden(!isCategoryAvailable(Expert));

    ui->stackedWidget->setCurrentIndex(MyProfile);
    ui->categoryListWidget->setCurrentRow(MyProfile);
    m_currentPage = MyProfile;

    // Loaded first, connected afterwards: loading never writes a setting back.
    connect(ui->stackedWidget, &QStackedWidget::currentChanged, this, &SettingsWidget::onStackedWidgetCurrentChanged);
    connect(ui->categoryListWidget, &QListWidget::currentRowChanged, this,
            &SettingsWidget::onCategoryListCurrentRowChanged);

    // A close control of its own: without a window manager (or with one
    // that draws no title bar) the window could not be left otherwise.
    auto* closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto* closeButton = new QPushButton(QStringLiteral("Close"), this);
    closeButton->setObjectName(QStringLiteral("settingsCloseButton"));
    closeButton->setAutoDefault(false);
    closeRow->addWidget(closeButton);
    ui->pageLayout->addLayout(closeRow);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);

    m_networkStatsTimer = new QTimer(this);
    m_networkStatsTimer->setObjectName(QStringLiteral("networkStatsTimer"));
    m_networkStatsTimer->setInterval(networkStatsIntervalMs);
    connect(m_networkStatsTimer, &QTimer::timeout, this, &SettingsWidget::onNetworkStatsTimerTimedOut);
}

SettingsWidget::~SettingsWidget() = default;

QString SettingsWidget::versionText(const QString& applicationVersion)
{
    QString version = applicationVersion;
    version.replace(QStringLiteral(" build "), QStringLiteral("."), Qt::CaseSensitive);
    return QStringLiteral("Version: %1").arg(version);
}

bool SettingsWidget::isCategoryAvailable(int category) const
{
    if (category == Expert)
        return pageIsBuilt(Expert) && kx::Session::instance()->isTesterMode();
    return category >= 0 && category < Expert && pageIsBuilt(category);
}

void SettingsWidget::setWebClient(WebClient* webClient)
{
    m_webClient = webClient;
    connectProfileToWebClient(webClient);
    if (webClient) {
        connect(webClient, &WebClient::gotAllContacts, this, &SettingsWidget::onGotAllContacts);
        connect(webClient, &WebClient::securitySettingsChanged, this, &SettingsWidget::loadSecuritySettings);
        connect(webClient, &WebClient::passwordResetFinished, this, &SettingsWidget::onPasswordResetFinished);
        connect(webClient, &WebClient::loggingOut, this, &SettingsWidget::onSessionEnding);
    }
    loadSecuritySettings();
}

WebClient* SettingsWidget::webClient() const
{
    return m_webClient;
}

core::connect::RiruDodevar* SettingsWidget::riruDodevar() const
{
    return m_riruDodevar;
}

ChangeNotificationReceiver* SettingsWidget::changeNotificationReceiver() const
{
    return m_changeNotificationReceiver;
}

void SettingsWidget::setSip(KivoSip* sip)
{
    m_sip = sip;
}

void SettingsWidget::setRiruDodevar(core::connect::RiruDodevar* riruDodevar)
{
    m_riruDodevar = riruDodevar;
    if (riruDodevar)
        connect(riruDodevar, &core::connect::RiruDodevar::syncContactsStarted, this,
                &SettingsWidget::onSyncContactsStarted);
}

void SettingsWidget::setChangeNotificationReceiver(ChangeNotificationReceiver* receiver)
{
    m_changeNotificationReceiver = receiver;
}

void SettingsWidget::setDebugSessionObjects(const DebugDashboard::SessionObjects& objects)
{
    m_debugDashboard->setSessionObjects(objects);
}

void SettingsWidget::showProfilePage()
{
    ui->categoryListWidget->setCurrentRow(MyProfile);
}

void SettingsWidget::setCurrentCategory(SettingsWidget::Category category)
{
    if (!isCategoryAvailable(category))
        return;
    ui->categoryListWidget->setCurrentRow(category);
}

void SettingsWidget::onCategoryListCurrentRowChanged(int row)
{
    if (row >= 0)
        ui->stackedWidget->setCurrentIndex(row);
}

void SettingsWidget::onStackedWidgetCurrentChanged(int index)
{
    const int previous = m_currentPage;
    m_notSavedLabel->hide();
    leavePage(previous);
    if (index == Support) {
        enterSupportPage();
    } else if (previous == Support) {
        m_networkStatsTimer->stop();
    }
    m_currentPage = index;
}

void SettingsWidget::leavePage(int page)
{
    if (page == MyProfile)
        sendEditedPresence();
    else if (page == EscalatedCall)
        updateEscalatedCallIfApplicable();
}

void SettingsWidget::sayNotSaved(const QString& text, const std::function<void()>& showKept)
{
    {
        std::vector<QSignalBlocker> quiet;
        for (QWidget* control : ui->stackedWidget->currentWidget()->findChildren<QWidget*>())
            quiet.emplace_back(control);
        showKept();
    }
    m_notSavedLabel->setText(text);
    m_notSavedLabel->show();
}

void SettingsWidget::onSessionEnding()
{
    // The window may be shown, closed (nothing waits then) or hidden by the
    // idle lock; it goes with the main window once the session has ended.
    leavePage(m_currentPage);
}

void SettingsWidget::closeEvent(QCloseEvent* event)
{
    // What the page deferred until it is left goes now. The window only
    // hides, and a hidden window refreshes no statistics.
    leavePage(m_currentPage);
    m_networkStatsTimer->stop();
    QFrame::closeEvent(event);
}

void SettingsWidget::keyPressEvent(QKeyEvent* event)
{
    // As a dialog does: Escape, when no field took it, leaves the window
    // through its close event, so what the page deferred is sent.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

void SettingsWidget::showEvent(QShowEvent* event)
{
    QFrame::showEvent(event);
    // Queued: the frame's size is known, and the window manager's placement
    // done, only after the window is mapped.
    QMetaObject::invokeMethod(this, &SettingsWidget::adjustHeightToFitScreen, Qt::QueuedConnection);
    if (m_currentPage == Support)
        enterSupportPage();
}

void SettingsWidget::placeOver(const QWidget* owner)
{
    QScreen* screen = owner ? owner->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // Its size as it will show: the layout widens it to what the pages need.
    ensurePolished();
    if (layout())
        layout()->activate();
    // Unknown before the first show: the frame then is the window itself.
    const QSize decorations = frameGeometry().size() - geometry().size();
    resize(std::min(width(), available.width() - decorations.width()),
           std::min(height(), available.height() - decorations.height()));
    const QSize frame = size() + decorations;
    QRect placed(QPoint(0, 0), frame);
    placed.moveCenter(owner ? owner->frameGeometry().center() : available.center());
    placed.moveLeft(std::clamp(placed.left(), available.left(), available.right() + 1 - frame.width()));
    placed.moveTop(std::clamp(placed.top(), available.top(), available.bottom() + 1 - frame.height()));
    move(placed.topLeft());
}

void SettingsWidget::adjustHeightToFitScreen()
{
    QScreen* screen = this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QRect frame = frameGeometry();
    const int decorations = frame.height() - geometry().height();
    if (available.height() < frame.height()) {
        resize(geometry().width(), available.height() - decorations);
        move(frame.x(), available.top());
    } else if (frame.y() + frame.height() > available.bottom() + 1 || frame.y() < available.top()) {
        move(frame.x(), available.top());
    }
    // Nor past the right edge, where the layout may have widened it.
    const QRect now = frameGeometry();
    if (now.right() > available.right() && now.width() <= available.width())
        move(available.right() + 1 - now.width(), now.y());
}
