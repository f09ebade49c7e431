#pragma once

#include "widget/SoundPlayer.h"

#include <QStringList>

namespace kivo::test {

// Keeps what the sound manager asked of its player, in order.
class RecordingSoundPlayer : public SoundPlayer
{
public:
    void play(const QString& path) override { calls << QStringLiteral("play ") + path; }
    void stop() override { calls << QStringLiteral("stop"); }
    void beep() override { calls << QStringLiteral("beep"); }

    // The files played, without the stops.
    QStringList played() const
    {
        QStringList files;
        for (const QString& call : calls) {
            if (call.startsWith(QLatin1String("play ")))
                files << call.mid(5);
        }
        return files;
    }

    QStringList calls;
};

} // namespace kivo::test
