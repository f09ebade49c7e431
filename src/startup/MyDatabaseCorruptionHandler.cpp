/*
 * Logs a database error on the thread that met it and posts the matching slot call to the
 * application object.
 */
#include "startup/MyDatabaseCorruptionHandler.h"

#include "startup/DatabaseErrorReaction.h"

#include "qslog/QsLog.h"

#include <QMetaObject>

MyDatabaseCorruptionHandler::MyDatabaseCorruptionHandler(QObject* application) : m_application(application) {}

void MyDatabaseCorruptionHandler::handleDatabaseError(ErrorType type, const std::string& databaseName)
{
    QLOG_ERROR() << "Database corruption of type" << static_cast<int>(type)
                 << "on connection:" << databaseName.c_str();
    const char* slot = DatabaseErrorReaction::slotFor(type);
    // The queued call carries its own copy of the QString, so the caller's string may go away.
    // False means that no slot fits the name and argument.
    if (!m_application || !QMetaObject::invokeMethod(m_application, slot, Qt::QueuedConnection,
                                                     Q_ARG(QString, QString::fromStdString(databaseName))))
        QLOG_ERROR() << "Nobody to react to the database error:" << slot << "cannot be called";
}
