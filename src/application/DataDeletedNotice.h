#pragma once

#include <QStringList>

class QMessageBox;

// What "Delete all data" tells once the session's end removed the user's
// files: what went (the paths in the details), or that it failed. Not modal:
// the session's end goes on and the login window follows; the box deletes
// itself when closed.
class DataDeletedNotice
{
public:
    static QMessageBox* show(bool ok, const QStringList& removed);
};
