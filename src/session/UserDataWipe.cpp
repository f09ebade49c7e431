#include "session/UserDataWipe.h"

#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "session/SavedLogin.h"
#include "duvoz/duvoz/util/KxFilesystem.h"
#include "util/SettingsHelper.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace UserDataWipe {

namespace {

// A dangling link is a name too (QFileInfo::exists follows links): it goes.
bool isThere(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

void removeFile(const QString& path, Outcome* outcome)
{
    if (!isThere(path))
        return;
    if (QFile::remove(path))
        outcome->removed << path;
    else if (isThere(path))
        outcome->remaining << path;
}

} // namespace

QStringList databaseFiles(const QString& databasePath)
{
    QStringList files{databasePath};
    for (const char* suffix : {"-wal", "-shm", "-journal"})
        files << databasePath + QLatin1String(suffix);
    files << QString::fromStdString(KxDatabase::versionFilePath(databasePath.toStdString()));
    return files;
}

Outcome wipe(const QString& kivoId, const QString& email, const QString& databasePath)
{
    Outcome outcome;
    // A kivo id names a folder only when it cannot lead out of the data directory.
    if (!kx::Filesystem::isPlainName(kivoId.toStdString())) {
        outcome.error = QStringLiteral("No user to wipe the data of");
        return outcome;
    }
    // The root only: asking for the user's folder would make it.
    const QString folder = QDir(SettingsHelper::dataDirPath()).filePath(kivoId);
    if (QFileInfo(folder).isSymLink()) {
        // Emptying through a link would delete wherever it points: only the link goes.
        if (QFile::remove(folder))
            outcome.removed << folder;
        else
            outcome.remaining << folder;
    } else if (QFileInfo::exists(folder)) {
        if (QDir(folder).removeRecursively() || !QFileInfo::exists(folder))
            outcome.removed << folder;
        else
            outcome.remaining << folder;
    }
    if (!databasePath.isEmpty()) {
        const QString logDatabase = QFileInfo(databasePath).dir().filePath(QStringLiteral("log.db"));
        for (const QString& file : databaseFiles(databasePath) + databaseFiles(logDatabase))
            removeFile(file, &outcome);
    }
    const bool settingsForgotten = SavedLogin::forgetUser(email, kivoId);
    if (!outcome.remaining.isEmpty())
        outcome.error = QStringLiteral("Cannot remove ") + outcome.remaining.join(QStringLiteral(", "));
    else if (!settingsForgotten)
        outcome.error = QStringLiteral("Cannot write the settings");
    outcome.ok = outcome.error.isEmpty();
    if (outcome.ok)
        QLOG_SUPPO() << "The data of user" << kivoId << "was wiped";
    else
        QLOG_ERROR() << "Wiping the data of user" << kivoId << "failed:" << outcome.error;
    return outcome;
}

} // namespace UserDataWipe
