#pragma once

#include "debug/LogArchive.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QLabel;
class QMovie;
class QPixmap;
class WebClient;

namespace Ui {
class SupportEmailDialog;
}

// What a support archive holds, and the one place that puts it together: the
// log with its two older files, the crash report and the stack dump of a
// blocked GUI thread, extra files, the settings support reads (a list of their own), the
// version, plaintext copies of the databases and the query statistics. The
// copies keep only what DatabaseScrub lists (ids, states, counts and times),
// unless the user unticks "Without sensitive content" in the dialog.
//
// The problem-report dialog and the ticket dialog build their archives here;
// compressing it is the caller's (LogArchive::compressAsync).
//
// As a dialog, it contacts support in one of two modes. A problem report
// packs the archive on the archive's own thread, uploads it with subject and
// message and shows the report number the service answers; a report that
// failed keeps its compressed archive for the next Send. Feedback sends
// subject and message only. The dialog acts on the results of its own
// requests only, and shows nothing while it is hidden (the service's request
// for logs drives one that is never shown: it tells its end through
// reportEnded). A screenshot goes only when the user sees the option and
// ticks it; the log database only when asked for. A failed report's zip is
// sent again only while the boxes still say what it holds. GUI thread only.
class SupportEmailDialog : public QDialog
{
    Q_OBJECT

public:
    struct LogArchiveParams
    {
        QString logPath;        // empty: no log files, no crash leftovers
        QString databasePath;   // empty: the user's database is not attached
        QString databaseKey;    // hexadecimal; empty: the databases go in encrypted
        QString logDatabasePath;
        // Both copies cleared down to what DatabaseScrub keeps.
        bool removeSensitiveContent = true;
        QStringList files;
        QStringList filesToRemove; // also deleted after a successful report
        QString databasePassword;  // empty: the archive's default entry password
    };

    // A new archive without parent, not compressed; the caller owns it.
    static LogArchive* prepareRiruDodevarLogArchive(const LogArchiveParams& params);
    // The settings support reads ("settings.txt"), as INI text made in
    // memory: only the keys of supportSettingKeys, each named there with why.
    static QByteArray settingsText();
    static QStringList supportSettingKeys();
    // Whether a settings key (group/key) may leave the machine: only a key on that list.
    static bool isSettingShareable(const QString& key);

    // What the application object gives a report: where its files are.
    struct Sources
    {
        QString logPath;
        QString databasePath;
        QString logDatabasePath;
        QString encryptionKeyString; // hexadecimal
    };

    static constexpr int firstRequestId = 1000;
    static constexpr char PulledLogsSubject[] = "Pulled Logs (desktop)";

    explicit SupportEmailDialog(QWidget* parent = nullptr);
    ~SupportEmailDialog() override;

    void setWebClient(WebClient* webClient);
    void setFrom(const QString& from);
    void setSubject(const QString& subject);
    void setMessage(const QString& message);
    void setLogPath(const QString& path);
    // Shows "Attach database" exactly when there is a database to attach.
    void setDatabasePath(const QString& path);
    void setLogDatabasePath(const QString& path);
    void setEncryptionKeyString(const QString& key);
    void setSources(const Sources& sources);
    void setAttachDatabaseVisible(bool visible);
    bool isAttachDatabaseChecked() const;
    void setReportErrorMode(bool reportErrorMode);
    bool isReportErrorMode() const { return m_reportErrorMode; }

    // Sends in the current mode what the fields hold, trimmed.
    bool sendEmail();
    // Builds the archive unless the dialog has one made from the same choices
    // (a retry reuses it), then compresses it unless it is compressed and
    // uploads it.
    bool sendErrorReport(const QString& subject, const QString& message, bool attachDatabase,
                         bool attachLogDatabase);
    bool sendErrorReport(const QString& subject, const QString& message, LogArchive* archive);
    LogArchive* prepareLogArchive(bool attachDatabase, bool attachLogDatabase);
    // The archive of this dialog's inputs, not yet compressed; setLogArchive adopts it.
    LogArchive* prepareRiruDodevarLogArchive(bool attachDatabase, bool removeSensitiveContent,
                                             bool attachLogDatabase);
    void setLogArchive(LogArchive* archive);
    LogArchive* logArchive() const { return m_logArchive; }
    // Null: the whole screen, with this dialog moved off it first.
    void takeScreenshot(QWidget* window);
    // The picture as a JPEG in a fresh 0600 file of the user's private
    // temporary folder; empty when it could not be written. The caller removes it.
    static QString saveScreenshot(const QPixmap& picture);
    QString screenshotPath() const { return m_screenshotPath; }
    void deletePreviousScreenshot();
    void exitProgressState();
    bool isInProgress() const;
    QString progressText() const;
    int requestId() const { return m_requestId; }
    // The files the form lists as going with a report, as its boxes now say.
    QStringList attachedFiles() const;
    // The names in the zip of the last report compressed.
    QStringList sentFiles() const { return m_sentFiles; }

    // What the user is told once the service's request for logs was answered.
    static QString pulledLogsNotice(const QString& incidentNumber, const QStringList& files);
    // The report of the service's request for logs: a dialog that is never
    // shown, deleted once its report ended. It never sends message texts.
    static SupportEmailDialog* sendHiddenReport(WebClient* webClient, const QString& from, const Sources& sources,
                                                const QString& subject, bool attachDatabase,
                                                bool attachLogDatabase);

public slots:
    int execReportErrorDialog();
    int execFeedbackDialog();
    void accept() override;
    void reject() override;

signals:
    // The end of a report this dialog sent: the report number, or empty
    // when it failed (also when its archive could not be made or read).
    void reportEnded(const QString& incidentNumber);

private slots:
    void onLogArchiveCompressionFinished(bool ok);
    void onReportErrorFinished(const QString& incidentNumber, int requestSequence);
    void onSendFeedbackFinished(const QString& errorMsg, int requestSequence);
    void onAttachmentProgress(qlonglong bytesTransferred, qlonglong bytesTotal, int id);

private:
    // What a built archive carries, as the boxes said when it was built.
    struct ArchiveChoice
    {
        bool database = false;
        bool logDatabase = false;
        bool removeSensitiveContent = true;
        bool screenshot = false;
        bool operator!=(const ArchiveChoice& other) const
        {
            return database != other.database || logDatabase != other.logDatabase ||
                   removeSensitiveContent != other.removeSensitiveContent || screenshot != other.screenshot;
        }
    };

    void updateSensitiveContentOption();
    void updateAttachedList();
    bool removesSensitiveContent() const;
    void enterProgressState();
    void setProgressText(const QString& text);
    void upload();
    void reportFailed(const QString& warning, const QString& logDescription);
    void showInformation(const QString& text, const QString& logDescription);
    void showWarning(const QString& title, const QString& text, const QString& logDescription);
    bool screenshotChosen() const;
    void deleteLogArchive();

    std::unique_ptr<Ui::SupportEmailDialog> ui;
    QPointer<WebClient> m_webClient;
    QString m_screenshotPath;
    QString m_logPath;
    QString m_databasePath;
    QString m_logDatabasePath;
    QString m_encryptionKeyString;
    // Its parent is this dialog, or the web client while it uploads.
    QPointer<LogArchive> m_logArchive;
    ArchiveChoice m_archiveChoice;
    bool m_reportErrorMode = false;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_busyIndicator = nullptr;
    QMovie* m_busyMovie = nullptr;
    int m_requestId = firstRequestId;
    // What the report being sent carries, kept for the upload after compression.
    QString m_reportSubject;
    QString m_reportMessage;
    bool m_compressing = false;
    // Closed while compressing: the archive goes once the worker is done.
    bool m_closedWhileCompressing = false;
    // The web client's number of the request whose result this dialog awaits; 0: none.
    int m_pendingReport = 0;
    int m_pendingFeedback = 0;
    QStringList m_sentFiles;

public:
    static constexpr char SettingsFileName[] = "settings.txt";
    static constexpr char VersionFileName[] = "current_version.txt";
    static constexpr char StatisticsFileName[] = "Database Performance Statistics.csv";
    static constexpr char CrashReportFileName[] = "riruDODEVAR_per_user.rpt";
    static constexpr char StackTraceFileName[] = "blocked_main_thread_stacktrace.txt";
};
