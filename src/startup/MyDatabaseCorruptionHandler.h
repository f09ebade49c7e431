#pragma once

#include "db/DatabaseCorruptionHandler.h"

#include <QObject>

// The application's answer to the database layer's corruption and schema
// reports. The report arrives on whatever thread ran the failing query, so
// the handler only logs it and queues the reaction to the application
// object's thread: a damaged file to onDatabaseCorruptionDetected(), a
// schema error to onDatabaseSchemaErrorDetected() (slots the application
// object has, called by name, with the failing database's name as their one
// QString argument). Nothing is acted on inside the failing query.
class MyDatabaseCorruptionHandler : public DatabaseCorruptionHandler
{
public:
    // The application is not owned and must outlive the handler's installation.
    explicit MyDatabaseCorruptionHandler(QObject* application);

    void handleDatabaseError(ErrorType type, const std::string& databaseName) override;

private:
    QObject* m_application;
};
