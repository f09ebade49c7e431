#pragma once

#include <memory>
#include <string>

// Told of database errors that mean the file or its schema is not what the
// program expects. The application implements it; queries report from the
// thread that ran them, so an implementation returns promptly and runs no SQL.
class DatabaseCorruptionHandler
{
public:
    enum ErrorType {
        // "no such table/column": logged and reported, but not by itself a reason
        // to reset the user's database (a mistyped statement reads the same).
        SchemaError = 0,
        // SQLite's CORRUPT or NOTADB: the only errors that warrant the reset path.
        CorruptionError = 1
    };

    virtual ~DatabaseCorruptionHandler() = default;
    virtual void handleDatabaseError(ErrorType type, const std::string& databaseName) = 0;

    // Installed and read atomically from any thread. A report in progress keeps
    // its handler alive, so replacing or dropping one never frees it mid-call.
    static std::shared_ptr<DatabaseCorruptionHandler> instance();
    static void setInstance(std::shared_ptr<DatabaseCorruptionHandler> handler);

    // Hands the error to the installed handler; false when none is installed.
    static bool report(ErrorType type, const std::string& databaseName);
};
