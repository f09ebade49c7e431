#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

namespace kivo::test {

// One fax contact the service keeps for a user, in the reply's form.
struct TestFaxContact
{
    QString uuid{};
    QString faxNumber{};
    QString voiceNumber{};
    QString organization{};
    QString contactName{};
    QString groupKivoId{};
    // Made by the user (may be removed by the user), else by an administrator.
    bool userCreated{};

    // "uuid", "fax_number", "user_created", and the other texts when set.
    QVariantMap toMap() const;
    static TestFaxContact fromMap(const QVariantMap& map);
};

// The fax contacts of every user, by kivo id, in the order the service
// answers them.
struct FaxState
{
    QHash<QString, QList<TestFaxContact>> contacts;
};

} // namespace kivo::test
