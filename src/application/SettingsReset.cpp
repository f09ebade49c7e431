#include "application/SettingsReset.h"

#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/util/KxSettingsFile.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"

#include <QSettings>

bool SettingsReset::run(QString* error)
{
    QString failure;
    {
        QString why;
        const bool written = kx::SettingsFile::write(
            [](QSettings& file) {
                // The device keeps its identity: a new one would make the server see a new device.
                const QString identityKey = QLatin1String(MachineId::FallbackKey);
                const QVariant identity = file.value(identityKey);
                file.clear();
                if (identity.isValid())
                    file.setValue(identityKey, identity);
            },
            &why);
        if (!written)
            failure = QStringLiteral("Cannot write the settings file (%1): %2").arg(why, kx::SettingsFile::path());
    }
    if (KxDatabase::isDefaultInstanceOpen()) {
        // False also when the user had no such row; a failed statement is logged there.
        if (const KxDatabase::Connection database = KxDatabase::database())
            kx::KeyValueDao::deleteKeysStartingWith("settings_", *database);
    }
    if (failure.isEmpty()) {
        QLOG_SUPPO() << "The settings were deleted on user request";
        return true;
    }
    QLOG_ERROR() << "Deleting the settings failed:" << failure;
    if (error)
        *error = failure;
    return false;
}
