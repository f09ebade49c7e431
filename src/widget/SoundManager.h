#pragma once

#include "core/connect/ChatEngineServices.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <memory>

class SoundPlayer;

// The process-wide object that turns message events into sounds. Per event it
// keeps the name of the chosen sound, plus an on/off switch and a volume
// level, in the per-user settings group "SoundManager". A sound is a wave file
// per volume level among the program's resources, ":/sounds/<name>_<Low|Medium|High>.wav";
// "No sound" has none. Nothing plays while the user is in do-not-disturb.
// It is the chat engine's sound player.
//
// GUI thread only.
class SoundManager : public QObject, public core::connect::ChatSoundPlayer
{
    Q_OBJECT

public:
    // The file-name text of a level: "Low", "Medium" or "High".
    enum VolumeLevel : int { LowVolume = -1, MediumVolume = 0, HighVolume = 1 };
    static constexpr int EventCount = AckMessageEvent + 1;

    static constexpr char SettingsGroup[] = "SoundManager";
    static constexpr char SoundsEnabledKey[] = "areSoundsEnabled";
    static constexpr char VolumeLevelKey[] = "volumeLevel";
    static constexpr char NoSound[] = "No sound";

    // Reads the settings and becomes the singleton until destroyed. `player`
    // is not owned; null: the desktop's own player.
    explicit SoundManager(SoundPlayer* player = nullptr, QObject* parent = nullptr);
    ~SoundManager() override;

    // The singleton, made at the first call when none exists; that one
    // belongs to the application object and goes with it.
    static SoundManager* instance();

    static Event priorityToEvent(int priority);

    // The event's sound, unless the user's own presence is do-not-disturb.
    void playSound(Event event) override;
    // A sound by name: nothing while sounds are off or for "No sound"; the
    // beep when the sound has no file. A sound started stops the previous one.
    void playSound(const QString& soundName);
    // The user's application switch of NotificationsManager, which received
    // messages obey; on while there is no such manager.
    bool appNotificationsEnabled() const override;

    // The setters store first and change only what the settings file took:
    // false when it did not (the value stays as it was).
    bool areSoundsEnabled() const;
    [[nodiscard]] bool setSoundsEnabled(bool enabled);
    VolumeLevel volumeLevel() const;
    [[nodiscard]] bool setVolumeLevel(VolumeLevel level);

    // The sounds in the order the settings window lists them; the entries
    // beginning with "-" are its group headings and cannot be chosen.
    QStringList soundNames() const;
    QString soundName(Event event) const;
    // Refuses, writing nothing, a heading and a name outside the list
    // (compared case-sensitively); else stores and keeps the name. False
    // when refused or not stored.
    [[nodiscard]] bool setSound(Event event, const QString& soundName);

    // The event's name, also its settings key; empty for an unknown event.
    QString eventToString(Event event) const;
    static QString volumeLevelToString(VolumeLevel level);
    static QString defaultSound(Event event);
    // The wave file of a sound at the current volume level.
    QString soundFilePath(const QString& soundName) const;

private:
    bool isSelectable(const QString& soundName) const;
    static bool isValidEvent(int event);

    std::unique_ptr<SoundPlayer> m_ownPlayer;
    SoundPlayer* m_player = nullptr;
    bool m_soundsEnabled = true;
    VolumeLevel m_volumeLevel = MediumVolume;
    const QStringList m_soundNames;
    std::array<QString, EventCount> m_sounds;
};
