/*
 * Carries texts from one run of the program to a later one through a single list in the settings.
 * Keeping adds to that list; taking reads it and removes the entry.
 */
#include "application/LogoutNotice.h"

#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/Settings.h"

namespace LogoutNotice {

namespace {

const char group[] = "KivoApplication";
const char key[] = "noticeAfterLogout";

} // namespace

bool keepForNextStart(const QStringList& texts)
{
    const QStringList earlier = Settings::valueInGroup(QLatin1String(group), QLatin1String(key)).toStringList();
    // Added behind what is stored: with [A] kept and [B] given, [A, B] is written.
    if (Settings::writeValueInGroup(QLatin1String(group), QLatin1String(key), earlier + texts))
        return true;
    QLOG_ERROR() << "What the ended session could not tell is not kept for the next start";
    return false;
}

QString takeKept()
{
    bool kept = false;
    const QStringList texts =
        Settings::valueInGroup(QLatin1String(group), QLatin1String(key), QVariant(), &kept).toStringList();
    if (!kept)
        return QString();
    // A failed removal is only logged: the texts are returned all the same, and a later call can
    // return them again.
    QString why;
    if (!kx::SettingsFile::remove(QLatin1String(group) + QLatin1Char('/') + QLatin1String(key), &why))
        QLOG_ERROR() << "The notice of the last session stays in the settings:" << why;
    return texts.join(QLatin1Char('\n'));
}

} // namespace LogoutNotice
