#pragma once

#include "models/KivoUser.h"

#include <QString>
#include <QWidget>

#include <memory>

class NewTopLevelWindowObserver;
class ReportViewerHost;

// A stand-alone window for support staff: a user's support report (a zip,
// or the folder it was unpacked to) is dropped on it, its database opened in
// place of the program's own, and the log viewers and the database viewer
// then show the report's rows. Closing it ends the program.
//
// A zip is untrusted: it is unpacked into a private folder of its own (see
// SupportReportZip), which goes again when the open fails and when the
// viewer closes. GUI thread only; everything runs synchronously.
class LogDatabaseViewer : public QWidget
{
    Q_OBJECT

public:
    class Private;

    explicit LogDatabaseViewer(ReportViewerHost* host, QWidget* parent = nullptr);
    ~LogDatabaseViewer() override;

    void setNewTopLevelWindowObserver(NewTopLevelWindowObserver* observer);

    QString dbKey() const;
    QString dbPath() const;
    QString settingsFilePath() const;
    QString reportFolder() const;
    // The report's user: only the kivo id and the e-mail address.
    KivoUser me() const;
    // The tool windows, once made.
    QWidget* webLogViewer() const;
    QWidget* changeNotificationLogViewer() const;
    QWidget* sipLogViewer() const;
    QWidget* databaseViewer() const;

    // A zip is unpacked first; any other file stands for its folder.
    bool openFileOrDirectory(QString path);
    bool openDirectory(const QString& path);

    // Decided over the entries' names (a zip) or the file names (a folder).
    static bool isKivoDesktopBugReportZip(const QString& zipPath);
    static bool isKivoDesktopBugReportDir(const QString& folderPath);
    // The names a report's key file may have, most specific first: our own
    // archive's "kivo-db-key.txt" and "db-key.txt", then "db-key-*.txt".
    static QStringList keyFileNames(const QString& folderPath);
    // The hex digits of the first `PRAGMA KEY = "x'…'"` in the text.
    static QString keyFromText(const QString& text);

public slots:
    void onChangeNotificationLogClicked();
    void onSipLogClicked();
    void onWebLogClicked();
    void onDatabaseViewerClicked();
    void onOpenInExplorer();
    void onDecryptDatabaseClicked();
    void onQuitClicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    bool unpackZip(const QString& zipPath, QString* folder);
    void forgetUnpackedFolder();
    void showNewWindow(QWidget* window);

    std::unique_ptr<Private> d;
};
