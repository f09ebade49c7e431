/*
 * Turns a message event into a sound name, the name and the volume level into a resource path, and
 * hands that path to a player. The constructor loads the switch, the level and the name for each
 * event from the settings, so playing reads them from memory alone. The setters write the file
 * first and change memory after it, which keeps the two in step. An event passes through two
 * filters on its way: the presence test in one playSound overload, then the sound switch and the
 * "No sound" test in the other.
 */
#include "widget/SoundManager.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "widget/NotificationsManager.h"
#include "widget/SoundPlayer.h"
#include "widget/WidgetResources.h"

#include "dao/KivoUserDao.h"
#include "models/ChatMessage.h"
#include "qslog/QsLog.h"

#include <QCoreApplication>
#include <QFile>
#include <QSettings>
#include <QSqlDatabase>
#include <QThread>

namespace {

// Set by each constructor and cleared by the destructor of the object it points to, so the manager
// constructed last is the one instance() returns.
SoundManager* s_instance = nullptr;

// Indexed by Event value, so the order must follow the enum. The texts are settings keys as well:
// renaming one loses the choice users saved under it.
const char* const eventNames[SoundManager::EventCount] = {
    "NormalMessageEvent", "UrgentMessageEvent", "AsapMessageEvent",
    "FyiMessageEvent",    "SendMessageEvent",   "AckMessageEvent",
};

// Indexed like eventNames. Each entry has to be a selectable name from allSoundNames(), because
// the constructor falls back to it without checking it again.
const char* const defaultSounds[SoundManager::EventCount] = {
    "kivoChime", "Urgent", "kivoChime", SoundManager::NoSound, "Send", "Acknowledgement",
};

QStringList allSoundNames()
{
    // A name added here needs a wave file per volume level, such as Zing_Low.wav, Zing_Medium.wav
    // and Zing_High.wav; at a level without one the manager beeps instead.
    return {QString::fromLatin1(SoundManager::NoSound),
            QStringLiteral("--- KivoSounds ---"),
            QStringLiteral("Acknowledgement"),
            QStringLiteral("kivoChime"),
            QStringLiteral("Send"),
            QStringLiteral("Urgent"),
            QStringLiteral("VoiceMail"),
            QStringLiteral("Pager"),
            QStringLiteral("--- Sounds ---"),
            QStringLiteral("Bamboo"),
            QStringLiteral("Chopsticks"),
            QStringLiteral("Droplet"),
            QStringLiteral("Star"),
            QStringLiteral("Zing")};
}

// Maps a stored number to a level that exists: 5, or text that toInt() reads as 0, gives
// MediumVolume. A plain cast would let such a number into m_volumeLevel.
SoundManager::VolumeLevel volumeLevelFromInt(int value)
{
    if (value == SoundManager::LowVolume)
        return SoundManager::LowVolume;
    if (value == SoundManager::HighVolume)
        return SoundManager::HighVolume;
    return SoundManager::MediumVolume;
}

QString groupKey(const QString& key)
{
    // For "volumeLevel" this gives "SoundManager/volumeLevel", the same place for reading and for
    // writing.
    return QLatin1String(SoundManager::SettingsGroup) + QLatin1Char('/') + key;
}

// A value of the manager's group, saved; false when the settings file did not take it.
[[nodiscard]] bool saveInGroup(const QString& key, const QVariant& value)
{
    return kx::SettingsFile::setValue(groupKey(key), value);
}

} // namespace

SoundManager::SoundManager(SoundPlayer* player, QObject* parent)
    : QObject(parent)
    , m_soundNames(allSoundNames())
{
    WidgetResources::ensureRegistered(); // the wave files
    if (player) {
        // The other methods use m_player and need not know who owns it. A player passed in is kept
        // as a plain pointer, so it must live as long as this manager plays sounds.
        m_player = player;
    } else {
        m_ownPlayer = std::make_unique<SoundEffectPlayer>();
        m_player = m_ownPlayer.get();
    }
    s_instance = this;

    const QSettings store;
    m_soundsEnabled = store.value(groupKey(QLatin1String(SoundsEnabledKey)), true).toBool();
    m_volumeLevel = volumeLevelFromInt(store.value(groupKey(QLatin1String(VolumeLevelKey)), 0).toInt());
    for (int event = 0; event < EventCount; ++event) {
        const auto e = static_cast<Event>(event);
        QString sound = store.value(groupKey(eventToString(e)), defaultSound(e)).toString();
        if (!isSelectable(sound)) {
            // A name an older version or a hand edit left: the event keeps a
            // sound rather than beeping on every play.
            QLOG_WARN() << "Unknown sound" << sound << "for" << eventToString(e) << "using" << defaultSound(e)
                        << "instead";
            sound = defaultSound(e);
        }
        m_sounds[static_cast<size_t>(event)] = sound;
    }
    // Every start writes the sounds back, defaults included, in one save;
    // sounds the file does not take still sound in this run.
    const bool saved = kx::SettingsFile::write([this](QSettings& file) {
        for (int event = 0; event < EventCount; ++event)
            file.setValue(groupKey(eventToString(static_cast<Event>(event))),
                          m_sounds[static_cast<size_t>(event)]);
    });
    if (!saved)
        QLOG_WARN() << "The sounds hold for this run only: the settings file did not take them";
}

SoundManager::~SoundManager()
{
    // Destroying an older manager must not clear the pointer of a newer one that has taken its
    // place.
    if (s_instance == this)
        s_instance = nullptr;
}

SoundManager* SoundManager::instance()
{
    // The result of new needs no variable here, as the constructor stores the object in
    // s_instance.
    if (!s_instance)
        new SoundManager(nullptr, QCoreApplication::instance());
    return s_instance;
}

SoundManager::Event SoundManager::priorityToEvent(int priority)
{
    return eventForPriority(priority);
}

void SoundManager::playSound(Event event)
{
    // The members have no lock, and a QSqlDatabase connection may be used only in the thread that
    // made it.
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    if (!isValidEvent(event))
        return;
    // The presence is looked up at each event, so a change counts from the next one. Playing by
    // name skips this test.
    if (KivoUserDao::me(QSqlDatabase::database()).presenceStatus == KivoUser::DoNotDisturb)
        return;
    playSound(soundName(event));
}

void SoundManager::playSound(const QString& soundName)
{
    Q_ASSERT(QThread::currentThread() == QCoreApplication::instance()->thread());
    // "No sound" has to be caught before the path is built: it has no file, so it would end in the
    // beep below.
    if (!m_soundsEnabled || soundName == QLatin1String(NoSound))
        return;
    const QString path = soundFilePath(soundName);
    if (!QFile::exists(path)) {
        QLOG_ERROR() << "Cannot find sound file:" << path << "using system beep instead";
        // The beep leaves a sound that is already playing alone, since stop() is called only when
        // a new file is about to start.
        m_player->beep();
        return;
    }
    m_player->stop();
    m_player->play(path);
}

bool SoundManager::appNotificationsEnabled() const
{
    const NotificationsManager* switches = NotificationsManager::instance();
    return !switches || switches->appNotificationsEnabled();
}

bool SoundManager::areSoundsEnabled() const
{
    return m_soundsEnabled;
}

bool SoundManager::setSoundsEnabled(bool enabled)
{
    if (enabled == m_soundsEnabled)
        return true;
    // The member changes only after a successful save, so a failed one leaves the switch as the
    // file has it and a later call with the same value tries again.
    if (!saveInGroup(QLatin1String(SoundsEnabledKey), enabled))
        return false;
    m_soundsEnabled = enabled;
    return true;
}

SoundManager::VolumeLevel SoundManager::volumeLevel() const
{
    return m_volumeLevel;
}

bool SoundManager::setVolumeLevel(VolumeLevel level)
{
    if (level == m_volumeLevel)
        return true;
    // Saved as -1, 0 or 1, the numbers volumeLevelFromInt() reads back at the next start.
    if (!saveInGroup(QLatin1String(VolumeLevelKey), static_cast<int>(level)))
        return false;
    m_volumeLevel = level;
    return true;
}

QStringList SoundManager::soundNames() const
{
    return m_soundNames;
}

QString SoundManager::soundName(Event event) const
{
    return isValidEvent(event) ? m_sounds[static_cast<size_t>(event)] : QString();
}

bool SoundManager::setSound(Event event, const QString& soundName)
{
    // "No sound" passes this test, being an ordinary entry of the list, and is how an event is
    // silenced.
    if (!isValidEvent(event) || !isSelectable(soundName))
        return false;
    if (!saveInGroup(eventToString(event), soundName))
        return false;
    m_sounds[static_cast<size_t>(event)] = soundName;
    return true;
}

QString SoundManager::eventToString(Event event) const
{
    return isValidEvent(event) ? QString::fromLatin1(eventNames[event]) : QString();
}

QString SoundManager::volumeLevelToString(VolumeLevel level)
{
    switch (level) {
    case LowVolume:
        return QStringLiteral("Low");
    case HighVolume:
        return QStringLiteral("High");
    default:
        return QStringLiteral("Medium");
    }
}

QString SoundManager::defaultSound(Event event)
{
    return isValidEvent(event) ? QString::fromLatin1(defaultSounds[event]) : QString();
}

QString SoundManager::soundFilePath(const QString& soundName) const
{
    // "Send" at HighVolume gives ":/sounds/Send_High.wav". The level is read at each call, so a
    // new volume applies from the next sound played.
    return QStringLiteral(":/sounds/") + soundName + QLatin1Char('_') + volumeLevelToString(m_volumeLevel) +
           QStringLiteral(".wav");
}

bool SoundManager::isSelectable(const QString& soundName) const
{
    // The headings are in m_soundNames too, so looking the name up is not enough: "--- Sounds ---"
    // would be found.
    return !soundName.startsWith(QLatin1Char('-')) && m_soundNames.contains(soundName);
}

// Guards the array accesses that take an event from a caller. It takes an int, so that a number
// cast to Event can be tested against both ends of the range.
bool SoundManager::isValidEvent(int event)
{
    return event >= 0 && event < EventCount;
}
