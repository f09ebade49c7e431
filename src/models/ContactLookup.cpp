#include "models/ContactLookup.h"

#include "models/KivoGroup.h"
#include "models/KivoUser.h"

#include <mutex>

namespace {

class NoContacts : public ContactLookup
{
public:
    QString myKivoId() const override { return {}; }
    KivoUser userById(const QString&, QSqlDatabase) const override { return {}; }
    KivoGroup groupById(const QString&, QSqlDatabase) const override { return {}; }
};

// A standard mutex, which the thread sanitizer sees (QMutex locks inside QtCore).
std::mutex s_mutex;

std::shared_ptr<const ContactLookup>& installed()
{
    static std::shared_ptr<const ContactLookup> lookup = std::make_shared<NoContacts>();
    return lookup;
}

} // namespace

ContactLookup::~ContactLookup() = default;

std::shared_ptr<const ContactLookup> ContactLookup::instance()
{
    std::lock_guard<std::mutex> lock(s_mutex);
    return installed();
}

void ContactLookup::setInstance(std::shared_ptr<const ContactLookup> lookup)
{
    if (!lookup)
        lookup = std::make_shared<NoContacts>();
    std::lock_guard<std::mutex> lock(s_mutex);
    // The previous lookup goes with the argument, after the lock is released.
    installed().swap(lookup);
}

QSqlDatabase ContactLookup::mainConnection()
{
    return QSqlDatabase::database(QLatin1String(QSqlDatabase::defaultConnection), false);
}
