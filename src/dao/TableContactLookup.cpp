/*
 * Forwards each lookup to the user or group store and keeps no state of its own; install() has to
 * run before records asking ContactLookup can get their answers from here.
 */
#include "dao/TableContactLookup.h"

#include "dao/KivoGroupDao.h"
#include "dao/KivoUserDao.h"

QString TableContactLookup::myKivoId() const
{
    return KivoUserDao::myKivoId();
}

KivoUser TableContactLookup::userById(const QString& kivoId, QSqlDatabase connection) const
{
    return KivoUserDao::selectOneBy(KivoUserDao::KivoId, kivoId, connection);
}

KivoGroup TableContactLookup::groupById(const QString& kivoId, QSqlDatabase connection) const
{
    return KivoGroupDao::selectOneBy(KivoGroupDao::KivoId, kivoId, connection);
}

void TableContactLookup::install()
{
    ContactLookup::setInstance(std::make_shared<TableContactLookup>());
}
