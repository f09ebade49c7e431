#pragma once

#include "db/Database.h"
#include "models/KivoUser.h"

#include <QSqlDatabase>
#include <QTemporaryDir>

// A signed-in user's database for screens that show people: migrated to the
// current schema in a temporary folder, open on the default connection while
// it lives, with users and groups added by the screen.
class ScreenDatabase
{
public:
    explicit ScreenDatabase(const char* myKivoId);
    ~ScreenDatabase();
    ScreenDatabase(const ScreenDatabase&) = delete;
    ScreenDatabase& operator=(const ScreenDatabase&) = delete;

    QSqlDatabase database() const { return m_database.database(); }

    void user(const char* id, const char* first, const char* last, const char* profession,
              KivoUser::PresenceStatus presence = KivoUser::Offline, bool pagerOnly = false);
    void group(const char* id, const char* name, int type);

private:
    QTemporaryDir m_folder;
    Database m_database;
};
