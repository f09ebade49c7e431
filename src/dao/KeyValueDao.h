#pragma once

#include <QSqlDatabase>
#include <QString>

// Named texts of the user's data (table key_value): the escalated-call
// settings, the on-call group list, and kxlib's settings, which kxlib reads and
// writes through its own table access. Keys compare case-sensitively.
//
// Every function runs on the connection it is given, on that connection's own
// thread; writes return false when the statement failed.
class KeyValueDao
{
public:
    // Fails when the key exists, keeping its value.
    static bool insert(const QString& key, const QString& value, QSqlDatabase db);
    // True also when no row has the key; nothing is created then.
    static bool update(const QString& key, const QString& value, QSqlDatabase db);
    static bool insertOrUpdate(const QString& key, const QString& value, QSqlDatabase db);
    // Empty for a missing key as for an empty value; exists() tells them apart.
    static QString select(const QString& key, QSqlDatabase db);
    // The same, telling a failed statement (false) from an absent key (true, empty text).
    static bool select(const QString& key, QString* value, QSqlDatabase db);
    static bool exists(const QString& key, QSqlDatabase db);
    static bool delete_(const QString& key, QSqlDatabase db);
    static QString tableName() { return QStringLiteral("key_value"); }
};
