#pragma once

#include <QString>

#include <memory>

class QSoundEffect;

// What turns a wave file into sound: the sound manager's only way to the
// audio device. Tests put a recording player in its place, so they need no
// audio device.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    // Starts the wave file (a file path, or a resource path ":/…") and
    // returns at once.
    virtual void play(const QString& path) = 0;
    // Stops the sound this player plays; nothing when it plays none.
    virtual void stop() = 0;
    // The desktop's beep.
    virtual void beep() = 0;
};

// The desktop's player: one QSoundEffect, so a sound started cuts the previous
// one off. Without a sound server the effect never starts and never blocks.
class SoundEffectPlayer : public SoundPlayer
{
public:
    SoundEffectPlayer();
    ~SoundEffectPlayer() override;

    void play(const QString& path) override;
    void stop() override;
    void beep() override;

    // The file the effect was last given; empty before the first sound.
    QString currentSource() const;

private:
    // Made at the first sound: loading the multimedia back end costs start-up time.
    std::unique_ptr<QSoundEffect> m_effect;
};
