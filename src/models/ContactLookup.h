#pragma once

#include <QSqlDatabase>
#include <QString>

#include <memory>

class KivoGroup;
class KivoUser;

// What the records read of the tables: the signed-in user's kivo id and users
// and groups by kivo id. The table-access layer implements it and installs it
// at start-up; the records never include that layer, which sits above them.
class ContactLookup
{
public:
    virtual ~ContactLookup();

    // Empty before login.
    virtual QString myKivoId() const = 0;
    // A record with an empty kivo id when the table holds no such row.
    virtual KivoUser userById(const QString& kivoId, QSqlDatabase connection) const = 0;
    virtual KivoGroup groupById(const QString& kivoId, QSqlDatabase connection) const = 0;

    // The installed lookup; until one is installed (and after it is removed)
    // one that knows nobody. Callers keep the returned pointer for the
    // duration of one operation, so a lookup replaced meanwhile stays alive.
    static std::shared_ptr<const ContactLookup> instance();
    static void setInstance(std::shared_ptr<const ContactLookup> lookup);

    // The Qt default connection, not opened here: the records that read
    // "through the main connection" pass it.
    static QSqlDatabase mainConnection();
};
