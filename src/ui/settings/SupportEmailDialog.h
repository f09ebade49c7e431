#pragma once

#include <QString>
#include <QStringList>

class LogArchive;

// What a support archive holds, and the one place that puts it together: the
// log with its two older files, the crash report and the stack dump of a
// blocked GUI thread, extra files, the settings without their secrets, the
// version, plaintext copies of the databases (without message texts, subjects
// or patient records unless asked otherwise) and the query statistics.
//
// The problem-report dialog and the ticket dialog build their archives here;
// compressing it is the caller's (LogArchive::compressAsync).
class SupportEmailDialog
{
public:
    struct LogArchiveParams
    {
        QString logPath;        // empty: no log files, no crash leftovers
        QString databasePath;   // empty: the user's database is not attached
        QString databaseKey;    // hexadecimal; empty: the databases go in encrypted
        bool removeSensitiveContent = true;
        QString logDatabasePath;
        QStringList files;
        QStringList filesToRemove; // also deleted after a successful report
        QString databasePassword;  // empty: the archive's default entry password
    };

    // A new archive without parent, not compressed; the caller owns it.
    static LogArchive* prepareRiruDodevarLogArchive(const LogArchiveParams& params);
    // The per-user settings as an INI file at `path`, without stored passwords
    // and without any key that names a password or a key.
    static bool saveSettingsToFile(const QString& path);
    // Whether a settings key (group/key) may leave the machine.
    static bool isSettingShareable(const QString& key);
    // What runs on the plaintext copy of the user's database when its
    // sensitive content is to go: message texts, subjects and their full-text
    // indexes, patient, FHIR and census records, then a VACUUM so that no
    // freed page keeps them.
    static QStringList sensitiveContentStatements();

    static constexpr char SettingsFileName[] = "settings.txt";
    static constexpr char VersionFileName[] = "current_version.txt";
    static constexpr char StatisticsFileName[] = "Database Performance Statistics.csv";
    static constexpr char CrashReportFileName[] = "riruDODEVAR_per_user.rpt";
    static constexpr char StackTraceFileName[] = "blocked_main_thread_stacktrace.txt";
};
