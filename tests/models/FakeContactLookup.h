#pragma once

#include "models/ContactLookup.h"
#include "models/KivoGroup.h"
#include "models/KivoUser.h"

#include <QHash>

#include <atomic>
#include <memory>

namespace kivo::test {

// The tables as the records see them: users and groups by kivo id, the
// signed-in user's id, and a count of the reads, for the records that cache.
class FakeContactLookup : public ContactLookup
{
public:
    QString myKivoId() const override { return myId; }
    KivoUser userById(const QString& kivoId, QSqlDatabase) const override
    {
        ++userReads;
        return users.value(kivoId);
    }
    KivoGroup groupById(const QString& kivoId, QSqlDatabase) const override
    {
        ++groupReads;
        return groups.value(kivoId);
    }

    void addUser(const QString& kivoId, const QString& lastName, const QString& firstName)
    {
        KivoUser user;
        user.kivoId = kivoId;
        user.lastName = lastName;
        user.firstName = firstName;
        users.insert(kivoId, user);
    }

    QString myId;
    QHash<QString, KivoUser> users;
    QHash<QString, KivoGroup> groups;
    mutable std::atomic<int> userReads{0};
    mutable std::atomic<int> groupReads{0};
};

// Installs a fresh lookup for one test and removes it afterwards.
class InstalledLookup
{
public:
    InstalledLookup() : m_lookup(std::make_shared<FakeContactLookup>())
    {
        ContactLookup::setInstance(m_lookup);
    }
    ~InstalledLookup() { ContactLookup::setInstance(nullptr); }
    InstalledLookup(const InstalledLookup&) = delete;
    InstalledLookup& operator=(const InstalledLookup&) = delete;

    FakeContactLookup* operator->() { return m_lookup.get(); }

private:
    std::shared_ptr<FakeContactLookup> m_lookup;
};

} // namespace kivo::test
