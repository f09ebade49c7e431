/*
 * Builds one of two message boxes from the outcome, shows it without waiting for an answer and
 * returns it still open.
 */
#include "application/DataDeletedNotice.h"

#include <QDir>
#include <QMessageBox>

QMessageBox* DataDeletedNotice::show(bool ok, const QStringList& removed)
{
    QMessageBox* box = nullptr;
    if (ok) {
        QStringList shown;
        for (const QString& path : removed)
            shown << QDir::toNativeSeparators(path);
        box = new QMessageBox(
            QMessageBox::Information, QStringLiteral("riruDODEVAR"),
            QStringLiteral("All data of the user was deleted from this computer: the database, "
                           "the log database, keys, attachments and media files."),
            QMessageBox::Ok);
        box->setTextFormat(Qt::PlainText);
        // One path on each line; for an empty list the text is empty and QMessageBox offers no
        // details button.
        box->setDetailedText(shown.join(QLatin1Char('\n')));
        box->setObjectName(QStringLiteral("dataDeletedBox"));
    } else {
        box = new QMessageBox(QMessageBox::Warning, QStringLiteral("riruDODEVAR"),
                              QStringLiteral("Could not delete the database"), QMessageBox::Ok);
        box->setObjectName(QStringLiteral("databaseNotDeletedBox"));
    }
    // The box has no parent, so closing it is what frees it. A caller that keeps the returned
    // pointer longer needs a QPointer.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    return box;
}
