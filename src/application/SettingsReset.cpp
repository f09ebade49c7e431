#include "application/SettingsReset.h"

#include "duvoz/duvoz/dao/KxKeyValueDao.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "qslog/QsLog.h"
#include "util/MachineId.h"

#include <QSettings>

bool SettingsReset::run(QString* error)
{
    QString failure;
    {
        QSettings settings;
        // The device keeps its identity: a new one would make the server see a new device.
        const QString identityKey = QLatin1String(MachineId::FallbackKey);
        const QVariant identity = settings.value(identityKey);
        settings.clear();
        if (identity.isValid())
            settings.setValue(identityKey, identity);
        settings.sync();
        if (settings.status() != QSettings::NoError)
            failure = QStringLiteral("Cannot write the settings file: ") + settings.fileName();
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
