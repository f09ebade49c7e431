#pragma once

#include "models/ContactLookup.h"

// The records' lookup answered from the tables: the signed-in user's kivo id
// as the user store keeps it, users and groups read by kivo id on the
// connection the record passes.
class TableContactLookup : public ContactLookup
{
public:
    QString myKivoId() const override;
    KivoUser userById(const QString& kivoId, QSqlDatabase connection) const override;
    KivoGroup groupById(const QString& kivoId, QSqlDatabase connection) const override;

    // Makes it the records' lookup; done once at start-up.
    static void install();
};
