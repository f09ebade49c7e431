#pragma once

#include "db/Database.h"

#include <QTemporaryDir>

namespace kivo::fuzz {

// A user's encrypted database in a folder of its own, open for as long as the
// object lives: the one a fuzz body's processors store into.
class FuzzDatabase
{
public:
    FuzzDatabase();

private:
    QTemporaryDir m_folder;
    Database m_database;
};

} // namespace kivo::fuzz
