#pragma once

#include "debug/reportview/LogDatabaseViewer.h"

#include "debug/cnlog/ChangeNotificationViewerWidget.h"
#include "debug/dbview/DatabaseViewerWidget.h"
#include "debug/siplog/SipLogViewerWidget.h"
#include "debug/weblog/WebLogViewerWidget.h"

#include <memory>

namespace Ui {
class LogDatabaseViewer;
}

class LogDatabaseViewer::Private
{
public:
    Private();
    ~Private();

    // Deletes a folder tree; true when nothing is left, also when there was nothing.
    static bool removeDir(const QString& path);

    std::unique_ptr<Ui::LogDatabaseViewer> ui;
    ReportViewerHost* host = nullptr;
    NewTopLevelWindowObserver* observer = nullptr;
    std::unique_ptr<WebLogViewerWidget> webLogViewer;
    std::unique_ptr<ChangeNotificationViewerWidget> cnLogViewer;
    std::unique_ptr<SipLogViewerWidget> sipLogViewer;
    std::unique_ptr<DatabaseViewerWidget> databaseViewer;
    QString folder;
    // The folder this viewer unpacked (and so deletes); empty for a folder given.
    QString unpackedFolder;
    QString dbKey;
    QString dbPath;
    QString settingsFilePath;
    KivoUser me;
    bool quitting = false;
};
