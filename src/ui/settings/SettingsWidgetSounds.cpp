// The "Sounds" and "Notifications" pages of the settings window. The values
// live in the sound manager, the new-message popup and the notification
// switches; the pages show them and store each change at once.

#include "ui/settings/SettingsWidget.h"

#include "core/connect/RiruDodevar.h"
#include "models/ChatMessage.h"
#include "qslog/QsLog.h"
#include "ui_SettingsNotificationsPage.h"
#include "ui_SettingsSoundsPage.h"
#include "ui_SettingsWidget.h"
#include "util/Settings.h"
#include "widget/NewMessagePopup.h"
#include "widget/NotificationsManager.h"
#include "widget/PopupSheet.h"
#include "widget/SoundManager.h"

#include <QComboBox>
#include <QEvent>
#include <QLayout>

#include <array>

namespace {

using MessagePriority = core::connect::ChatMessage::Priority;

// The sound boxes in the order of the sound manager's events.
std::array<QComboBox*, SoundManager::EventCount> soundBoxes(const Ui::SettingsSoundsPage& page)
{
    // The position in this list is the event's number, and both directions of the mapping rely on
    // it. A new event needs its box at the matching place: the array has EventCount entries, and
    // one left out here would be a null pointer that populateSoundComboBoxes dereferences.
    return {page.normalSoundComboBox, page.urgentSoundComboBox, page.asapSoundComboBox,
            page.fyiSoundComboBox,    page.sendSoundComboBox,   page.ackSoundComboBox};
}

// Ties a reminder box to its priority explicitly, so that, unlike with the sound boxes, the order
// of the list carries no meaning. The page owns the box.
struct RemindBox
{
    QComboBox* box;
    MessagePriority priority;
};

// The one list that both filling the boxes and finding a priority go through. A further box needs
// a line here and a larger array size.
std::array<RemindBox, 4> remindBoxes(const Ui::SettingsSoundsPage& page)
{
    return {RemindBox{page.normalRemindIntervalComboBox, MessagePriority::Normal},
            RemindBox{page.urgentRemindIntervalComboBox, MessagePriority::Urgent},
            RemindBox{page.asapRemindIntervalComboBox, MessagePriority::Asap},
            RemindBox{page.fyiRemindIntervalComboBox, MessagePriority::Fyi}};
}

// The reverse of soundBoxes: the box's position becomes the event, so asapSoundComboBox at
// position 2 gives the event numbered 2. A box that is not in the list falls back to the normal
// message.
SoundManager::Event comboBoxToSoundEvent(const Ui::SettingsSoundsPage& page, const QComboBox* box)
{
    const auto boxes = soundBoxes(page);
    for (size_t event = 0; event < boxes.size(); ++event) {
        if (boxes[event] == box)
            return static_cast<SoundManager::Event>(event);
    }
    return SoundManager::NormalMessageEvent;
}

// Returns -1 for a null box or one that is not in the list, which the caller takes as a reason to
// stop.
int comboBoxToMessagePriority(const Ui::SettingsSoundsPage& page, const QComboBox* box)
{
    for (const RemindBox& remind : remindBoxes(page)) {
        if (remind.box == box)
            return remind.priority;
    }
    return -1;
}

// A name beginning with "-" heads a group of sounds in the list.
bool isSoundHeading(const QString& name)
{
    return name.startsWith(QLatin1Char('-'));
}

} // namespace

// Creates both pages first, because loadSoundsAndNotifications writes to the controls of both. The
// switches, volume buttons and spin box are connected after that load, so the first fill stores
// nothing; the combo boxes are connected while they are filled.
void SettingsWidget::setupSoundsAndNotificationsPages()
{
    soundsUi = std::make_unique<Ui::SettingsSoundsPage>();
    auto* sounds = new QWidget(ui->soundsPage);
    soundsUi->setupUi(sounds);
    ui->soundsPage->layout()->addWidget(sounds);
    notificationsUi = std::make_unique<Ui::SettingsNotificationsPage>();
    auto* notifications = new QWidget(ui->notificationsPage);
    notificationsUi->setupUi(notifications);
    ui->notificationsPage->layout()->addWidget(notifications);

    populateSoundComboBoxes();
    populateRemindIntervalComboBoxes();
    loadSoundsAndNotifications();

    connect(soundsUi->enableSoundsSwitch, &QAbstractButton::toggled, this,
            &SettingsWidget::onEnableSoundsToggled);
    for (QRadioButton* level :
         {soundsUi->lowVolumeRadioButton, soundsUi->mediumVolumeRadioButton, soundsUi->highVolumeRadioButton})
        connect(level, &QRadioButton::toggled, this, &SettingsWidget::onVolumeLevelToggled);
    connect(notificationsUi->displayNotificationForSpinBox, qOverload<int>(&QSpinBox::valueChanged), this,
            &SettingsWidget::onDisplayNotificationForValueChanged);
    connect(notificationsUi->showMessageTextInNotificationSwitch, &QAbstractButton::toggled, this,
            &SettingsWidget::onShowMessageTextInNotificationSwitchToggled);
    connect(notificationsUi->enableNotificationsSwitch, &QAbstractButton::toggled, this,
            &SettingsWidget::onEnableNotificationsSwitchToggled);
    connect(notificationsUi->markAllMsgsReadButton, &QPushButton::clicked, this,
            &SettingsWidget::onMarkAllMsgsReadButtonClicked);
    // There may be no manager; the page then keeps the disabled switch that
    // loadSoundsAndNotifications gave it.
    if (NotificationsManager* switches = NotificationsManager::instance()) {
        connect(switches, &NotificationsManager::appNotificationsEnabledChanged, this,
                &SettingsWidget::onNotificationsEnabledChanged);
        connect(switches, &NotificationsManager::systemNotificationsEnabledChanged, this,
                &SettingsWidget::onNotificationsEnabledChanged);
    }
}

// Can run again when the list of sounds changes, since each box is disconnected, emptied, refilled
// and connected anew.
void SettingsWidget::populateSoundComboBoxes()
{
    const SoundManager* manager = SoundManager::instance();
    const QStringList names = manager->soundNames();
    const auto boxes = soundBoxes(*soundsUi);
    for (size_t event = 0; event < boxes.size(); ++event) {
        QComboBox* box = boxes[event];
        // Drops every connection from the box to this window. Without it a second fill would leave
        // two connections, and one choice would be stored and played twice.
        disconnect(box, nullptr, this, nullptr);
        box->clear();
        box->addItems(names);
        // A stored name the list lacks shows no entry; the manager keeps it.
        box->setCurrentIndex(names.indexOf(manager->soundName(static_cast<SoundManager::Event>(event))));
        // activated comes only from a choice of the user. Setting the index in code, here or when
        // a failed write is taken back, therefore stores and plays nothing.
        connect(box, qOverload<int>(&QComboBox::activated), this,
                qOverload<int>(&SettingsWidget::onSoundCombBoxCurrentIndexChanged));
        // Lets eventFilter note which sound box had the focus last, for the trial sound after a
        // volume change. Installing the same filter again does not double it.
        box->installEventFilter(this);
    }
}

// Each entry carries its minutes as item data, with -1 for no reminder, so the stored value does
// not depend on the text or its translation.
void SettingsWidget::populateRemindIntervalComboBoxes()
{
    QList<QPair<QString, int>> entries{{tr("Do not remind"), -1}, {tr("1 min"), 1}, {tr("3 min"), 3}};
    // Adds 5, 10 and so on up to 60, twelve entries after the first three. An interval of 10
    // minutes thus sits at index 4.
    for (int minutes = 5; minutes <= 60; minutes += 5)
        entries.append({tr("%1 min").arg(minutes), minutes});
    for (const RemindBox& remind : remindBoxes(*soundsUi)) {
        disconnect(remind.box, nullptr, this, nullptr);
        remind.box->clear();
        for (const auto& [text, minutes] : entries)
            remind.box->addItem(text, minutes);
        // A stored value no entry has stays in force; the box shows the first.
        const int index = remind.box->findData(NewMessagePopup::remindInterval(remind.priority));
        remind.box->setCurrentIndex(index < 0 ? 0 : index);
        connect(remind.box, qOverload<int>(&QComboBox::activated), this,
                &SettingsWidget::onRemindIntervalComboBoxActivated);
    }
}

// Shows the stored values at setup and again after a failed write.
void SettingsWidget::loadSoundsAndNotifications()
{
    notificationsUi->displayNotificationForSpinBox->setValue(
        NewMessagePopup::displayNotificationForSecsInterval());
    notificationsUi->showMessageTextInNotificationSwitch->setChecked(
        NewMessagePopup::isShowMessageTextInNotification());
    const NotificationsManager* switches = NotificationsManager::instance();
    // Without a manager the switch shows on, and the line below disables it.
    notificationsUi->enableNotificationsSwitch->setChecked(!switches || switches->appNotificationsEnabled());
    // Without the application's switches there is nothing to change.
    notificationsUi->enableNotificationsSwitch->setEnabled(switches != nullptr);

    const SoundManager* manager = SoundManager::instance();
    switch (manager->volumeLevel()) {
    case SoundManager::LowVolume:
        soundsUi->lowVolumeRadioButton->setChecked(true);
        break;
    case SoundManager::MediumVolume:
        soundsUi->mediumVolumeRadioButton->setChecked(true);
        break;
    case SoundManager::HighVolume:
        soundsUi->highVolumeRadioButton->setChecked(true);
        break;
    }
    soundsUi->enableSoundsSwitch->setChecked(manager->areSoundsEnabled());
    // Set here directly as well as in onEnableSoundsToggled, because setChecked emits toggled only
    // when the state changes, and at the first load nothing is connected yet.
    soundsUi->soundsFrame->setEnabled(manager->areSoundsEnabled());
}

// Only watches: every event goes on to QFrame::eventFilter, so the boxes and the notice window
// behave as without the filter.
bool SettingsWidget::eventFilter(QObject* watched, QEvent* event)
{
    // The sound boxes have the window as their filter, and so has the
    // notice window, whose showing brings a refusal that waited for it.
    if (event->type() == QEvent::FocusIn) {
        // Remembered on focus, not on a choice, so merely tabbing to a box makes its sound the one
        // played after a volume change.
        if (auto* box = qobject_cast<QComboBox*>(watched))
            m_lastFocusedSoundComboBox = box;
    } else if (event->type() == QEvent::Show && watched == m_noticeWindow && m_escalatedCallRefusalNotice) {
        // Once the window is on the screen, which the sheet covers.
        QMetaObject::invokeMethod(this, &SettingsWidget::showEscalatedCallRefusalNotice,
                                  Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

void SettingsWidget::onEnableSoundsToggled(bool on)
{
    // The frame follows the switch only after a successful write; a failed one returns early and
    // leaves it to the reload to restore both.
    if (!SoundManager::instance()->setSoundsEnabled(on)) {
        sayNotSaved(Settings::notSavedText(QStringLiteral("The sounds switch")),
                    [this] { loadSoundsAndNotifications(); });
        return;
    }
    soundsUi->soundsFrame->setEnabled(on);
}

void SettingsWidget::onVolumeLevelToggled(bool checked)
{
    // A change of level emits toggled for the button left and for the one chosen; only the chosen
    // one stores.
    if (!checked)
        return;
    // Medium is the starting value, which is why mediumVolumeRadioButton has no branch.
    SoundManager::VolumeLevel level = SoundManager::MediumVolume;
    if (sender() == soundsUi->lowVolumeRadioButton)
        level = SoundManager::LowVolume;
    else if (sender() == soundsUi->highVolumeRadioButton)
        level = SoundManager::HighVolume;
    if (!SoundManager::instance()->setVolumeLevel(level)) {
        sayNotSaved(Settings::notSavedText(QStringLiteral("The volume")),
                    [this] { loadSoundsAndNotifications(); });
        return;
    }
    // The user hears the sound last looked at, at the new level.
    if (m_lastFocusedSoundComboBox)
        onSoundCombBoxCurrentIndexChanged(m_lastFocusedSoundComboBox,
                                          m_lastFocusedSoundComboBox->currentIndex());
}

// The slot for the signal, which carries only the index. The box comes from sender(), so this form
// works only when called through a connection; code that has the box uses the other overload.
void SettingsWidget::onSoundCombBoxCurrentIndexChanged(int index)
{
    onSoundCombBoxCurrentIndexChanged(qobject_cast<QComboBox*>(sender()), index);
}

void SettingsWidget::onSoundCombBoxCurrentIndexChanged(QComboBox* box, int index)
{
    // The box is null when the sender was no combo box, and the index is -1 when the box shows no
    // entry.
    if (!box || index < 0 || index >= box->count())
        return;
    const QString name = box->itemText(index);
    if (isSoundHeading(name)) {
        if (index + 1 < box->count())
            box->setCurrentIndex(index + 1);
        return;
    }
    SoundManager* manager = SoundManager::instance();
    const SoundManager::Event event = comboBoxToSoundEvent(*soundsUi, box);
    if (!manager->setSound(event, name)) {
        // Puts the box back to the name the manager still holds. Items and soundNames share one
        // order, so the position in the list is the index in the box; a name the list lacks gives
        // -1 and shows no entry.
        sayNotSaved(Settings::notSavedText(QStringLiteral("The sound")), [box, manager, event] {
            box->setCurrentIndex(manager->soundNames().indexOf(manager->soundName(event)));
        });
        return;
    }
    // playSound is given the event, not the name, so it has to follow the successful setSound in
    // order to play the new choice.
    manager->playSound(event);
}

void SettingsWidget::onRemindIntervalComboBoxActivated(int index)
{
    auto* box = qobject_cast<QComboBox*>(sender());
    const int priority = comboBoxToMessagePriority(*soundsUi, box);
    // This test also covers a null box, for which the priority is -1, and so has to stand before
    // the box is used below.
    if (priority < 0 || index < 0)
        return;
    // Stores the item data, not the index: choosing index 4 stores 10, and "Do not remind" stores
    // -1.
    if (!NewMessagePopup::setRemindInterval(priority, box->itemData(index).toInt()))
        sayNotSaved(Settings::notSavedText(QStringLiteral("The reminder interval")), [box, priority] {
            // Uses the same fallback as the first fill: a kept value that no entry has shows the
            // first entry.
            const int kept = box->findData(NewMessagePopup::remindInterval(priority));
            box->setCurrentIndex(kept < 0 ? 0 : kept);
        });
}

// Called for each change of the spin box's value, so stepping from 5 to 8 stores 6, 7 and 8 in
// turn.
void SettingsWidget::onDisplayNotificationForValueChanged(int seconds)
{
    if (!NewMessagePopup::setDisplayNotificationForSecsInterval(seconds))
        sayNotSaved(Settings::notSavedText(QStringLiteral("How long a notification shows")),
                    [this] { loadSoundsAndNotifications(); });
}

void SettingsWidget::onShowMessageTextInNotificationSwitchToggled(bool on)
{
    if (!NewMessagePopup::setShowMessageTextInNotification(on))
        sayNotSaved(Settings::notSavedText(QStringLiteral("The message text in notifications")),
                    [this] { loadSoundsAndNotifications(); });
}

void SettingsWidget::onEnableNotificationsSwitchToggled(bool on)
{
    // Without a manager nothing is stored and no message appears; the switch is disabled in that
    // case anyway.
    NotificationsManager* switches = NotificationsManager::instance();
    if (switches && !switches->setAppNotificationsEnabled(on))
        sayNotSaved(Settings::notSavedText(QStringLiteral("The notifications switch")),
                    [this] { loadSoundsAndNotifications(); });
}

// Both the application's and the system's signal end here, but the switch shows the application's
// setting alone. If its state changes, setChecked emits toggled and the value is handed to the
// manager once more; setting an unchanged state emits nothing, which ends the round.
void SettingsWidget::onNotificationsEnabledChanged()
{
    if (const NotificationsManager* switches = NotificationsManager::instance())
        notificationsUi->enableNotificationsSwitch->setChecked(switches->appNotificationsEnabled());
}

void SettingsWidget::onMarkAllMsgsReadButtonClicked()
{
    // Watches for the window being deleted while the question is open, so that no member is
    // touched afterwards.
    QPointer<SettingsWidget> self(this);
    const bool yes = PopupSheet::execQuestion(this, tr("Are you sure you want to mark all messages as read?"),
                                              QStringLiteral("Mark all messages as read"));
    // The question ran a loop of its own: a logout may have ended the window or the engine.
    if (!self || !yes)
        return;
    // Tested after the question, not before it, because the engine can go away while the user is
    // still deciding.
    if (!m_riruDodevar) {
        QLOG_WARN() << "No chat engine to mark all messages as read";
        return;
    }
    m_riruDodevar->markAllMessagesAsRead();
}
