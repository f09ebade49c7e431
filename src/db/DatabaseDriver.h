#pragma once

// Registration of the SQLCipher-backed Qt SQL driver.
class DatabaseDriver
{
public:
    // "QSQLCIPHER-STATIC", the driver name every desktop connection uses.
    static const char* name();

    // Registers the driver with Qt's static plugin registry, once per process,
    // after making sure the linked SQLite is SQLCipher (the program stops
    // otherwise). Called at start-up; opening a database calls it as well.
    static void registerDriver();
};
