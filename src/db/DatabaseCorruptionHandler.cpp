/*
 * Holds the process-wide handler in one shared pointer that is reached only through
 * std::atomic_load and std::atomic_store; a plain read or assignment of it would race with a
 * report on another thread.
 */
#include "db/DatabaseCorruptionHandler.h"

#include <atomic>

namespace {

std::shared_ptr<DatabaseCorruptionHandler> s_instance;

} // namespace

std::shared_ptr<DatabaseCorruptionHandler> DatabaseCorruptionHandler::instance()
{
    return std::atomic_load(&s_instance);
}

void DatabaseCorruptionHandler::setInstance(std::shared_ptr<DatabaseCorruptionHandler> handler)
{
    std::atomic_store(&s_instance, std::move(handler));
}

bool DatabaseCorruptionHandler::report(ErrorType type, const std::string& databaseName)
{
    const std::shared_ptr<DatabaseCorruptionHandler> handler = instance();
    if (!handler)
        return false;
    handler->handleDatabaseError(type, databaseName);
    return true;
}
