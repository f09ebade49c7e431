#include "ui/settings/SupportEmailDialog.h"

#include "db/DebugSqlQuery.h"
#include "debug/LogArchive.h"
#include "duvoz/duvoz/log/web/KxWebLogMasking.h"
#include "qslog/QsLog.h"
#include "util/AppVersion.h"
#include "util/platform/PrivateTempDir.h"

#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

namespace {

// Support needs the structure of these tables, never the patients in them.
const char* const patientTables[] = {
    "fhir_encounter_participant", "fhir_encounter", "fhir_practitioner", "fhir_patient",
    "encounter_note", "encounter_icd", "encounter_cpt_modifier", "encounter_cpt", "encounter",
    "census", "patient_entry_cache", "patient", "pending_hl7message", "erroneous_hl7message",
    "encrypted_sip_message",
};

// A keyboard key, the one stored setting whose name says "key" without being a secret.
bool isKeyboardKey(const QString& lowerName)
{
    return lowerName == QLatin1String("sendkey");
}

} // namespace

bool SupportEmailDialog::isSettingShareable(const QString& key)
{
    const QStringList segments = key.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& segment : segments) {
        const QString lower = segment.toLower();
        if (kx::WebLogMasking::isSecretName(lower.toStdString()))
            return false;
        if (lower.contains(QLatin1String("key")) && !isKeyboardKey(lower))
            return false;
    }
    return true;
}

bool SupportEmailDialog::saveSettingsToFile(const QString& path)
{
    const QSettings store;
    QSettings dump(path, QSettings::IniFormat);
    dump.clear();
    for (const QString& key : store.allKeys()) {
        if (isSettingShareable(key))
            dump.setValue(key, store.value(key));
    }
    dump.sync();
    return dump.status() == QSettings::NoError;
}

QStringList SupportEmailDialog::sensitiveContentStatements()
{
    QStringList statements{
        QStringLiteral("UPDATE message SET message = '', payload = NULL"),
        QStringLiteral("UPDATE conversation SET subject = ''"),
        // The external-content indexes keep every indexed word in their own
        // pages until told to drop them all.
        QStringLiteral("INSERT INTO chat_message_fts (chat_message_fts) VALUES ('delete-all')"),
        QStringLiteral("INSERT INTO conversation_fts (conversation_fts) VALUES ('delete-all')"),
    };
    for (const char* table : patientTables)
        statements << QStringLiteral("DELETE FROM ") + QLatin1String(table);
    statements << QStringLiteral("VACUUM");
    return statements;
}

LogArchive* SupportEmailDialog::prepareRiruDodevarLogArchive(const LogArchiveParams& params)
{
    auto* archive = new LogArchive;
    const QString password =
        params.databasePassword.isEmpty() ? LogArchive::method1() : params.databasePassword;
    QsLogging::Logger::flushInstance();

    if (!params.logPath.isEmpty()) {
        archive->addVersionedFiles(params.logPath, 3, QString());
        const QString folder = QFileInfo(params.logPath).path();
        archive->addFileToRemove(folder + QLatin1Char('/') + QLatin1String(CrashReportFileName));
        archive->addFileToRemove(folder + QLatin1Char('/') + QLatin1String(StackTraceFileName));
    }
    for (const QString& path : params.files)
        archive->addFile(path, QString());
    for (const QString& path : params.filesToRemove)
        archive->addFileToRemove(path, QString());

    // QSettings writes INI only to a file: a fresh one in the user's private
    // folder, never a fixed name others could plant or read, read back and
    // removed at once. The dump travels in memory from here.
    const QString folder = platform::privateTempDirPath();
    QByteArray settingsDump;
    if (!folder.isEmpty()) {
        QTemporaryFile settingsFile(folder + QStringLiteral("/settings-XXXXXX.txt"));
        if (settingsFile.open() && saveSettingsToFile(settingsFile.fileName())) {
            QFile written(settingsFile.fileName());
            if (written.open(QIODevice::ReadOnly))
                settingsDump = written.readAll();
        }
    }
    if (settingsDump.isEmpty())
        QLOG_WARN() << "The settings could not be written for the support archive";
    // An empty store still says so: the entry is there, with its group line.
    archive->addFile(QLatin1String(SettingsFileName),
                     settingsDump.isEmpty() ? QByteArrayLiteral("[General]\n") : settingsDump, QString());

    archive->addFile(QLatin1String(VersionFileName), AppVersion::text().toUtf8(), QString());

    archive->setDecryptDatabase(true);
    // The key would open the user's own database file on the device, and
    // the encrypted file that goes in when an export fails, texts and all.
    archive->setKeyEntries(false);
    if (!params.databaseKey.isEmpty())
        archive->setDatabaseKey(params.databaseKey);
    if (!params.databasePath.isEmpty()) {
        archive->addDatabaseFile(params.databasePath, password, QString(),
                                 params.removeSensitiveContent ? sensitiveContentStatements() : QStringList());
    }
    if (!params.logDatabasePath.isEmpty())
        archive->addDatabaseFile(params.logDatabasePath, password, QString(), QStringList());

    if (DebugSqlQuery::hasPerformanceStats()) {
        archive->addFile(QLatin1String(StatisticsFileName),
                         DebugSqlQuery::performanceStatsToString(QStringLiteral(";")).toUtf8(), QString());
    }
    return archive;
}
