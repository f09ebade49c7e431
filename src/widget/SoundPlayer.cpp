/*
 * Plays wave files through a single QSoundEffect that play() makes on demand, so the other methods
 * must allow for there being none yet.
 */
#include "widget/SoundPlayer.h"

#include <QApplication>
#include <QSoundEffect>
#include <QUrl>

SoundEffectPlayer::SoundEffectPlayer() = default;

// Defined here because the header only declares QSoundEffect, and unique_ptr needs the complete
// type to delete it.
SoundEffectPlayer::~SoundEffectPlayer() = default;

void SoundEffectPlayer::play(const QString& path)
{
    if (!m_effect)
        m_effect = std::make_unique<QSoundEffect>();
    // QSoundEffect reads resources through "qrc:" URLs only.
    const QUrl source = path.startsWith(QLatin1Char(':')) ? QUrl(QStringLiteral("qrc") + path)
                                                          : QUrl::fromLocalFile(path);
    // ":/sounds/Send_High.wav" has become "qrc:/sounds/Send_High.wav" by now.
    if (m_effect->source() != source)
        m_effect->setSource(source);
    m_effect->play();
}

void SoundEffectPlayer::stop()
{
    if (m_effect)
        m_effect->stop();
}

void SoundEffectPlayer::beep()
{
    QApplication::beep();
}

QString SoundEffectPlayer::currentSource() const
{
    return m_effect ? m_effect->source().toString() : QString();
}
