// A second process for the tests of how a program ends with an encrypted
// database still open. It opens a keyed connection of the kind its first
// argument names on the file of its second, says "open true" or "open false",
// and returns from main with the connection left open, as a program that
// forgot to close it (or holds it in a static object) would.

#include "db/DatabaseDriver.h"
#include "db/DatabaseHelper.h"
#include "duvoz/duvoz/db/KxDatabase.h"
#include "duvoz/duvoz/db/KxLogDatabase.h"
#include "duvoz/duvoz/log/KxLog.h"
#include "qslog/QsLog.h"

#include <SQLiteCpp/Database.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <iostream>
#include <string>

namespace {

const char hexKey[] = "2dd29ca851e7b56e4697b0e1f08507293d761a05ce4d1b628663f411a8086d99";

void say(bool opened)
{
    std::cout << "open " << (opened ? "true" : "false") << std::endl;
}

} // namespace

int main(int argc, char** argv)
{
    // Constructed before anything has touched SQLite, as a benchmark's or a
    // test's static connection object is.
    static KxDatabase heldUntilExit;

    QCoreApplication app(argc, argv);
    QsLogging::Logger::instance().setLoggingLevel(QsLogging::OffLevel);
    kxlog::Logger::instance().setLevel(7);
    if (argc != 3) {
        std::cerr << "usage: db_exit_probe kxlib|kxlib-default|logdb|qt <database path>" << std::endl;
        return 2;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];

    if (mode == "kxlib") {
        say(heldUntilExit.open(path.c_str(), hexKey, KxDatabase::RawHexKey, nullptr, false));
    } else if (mode == "kxlib-default") {
        // The stand-by kxlib hands out before login, then a default instance that is never deleted.
        KxDatabase::database();
        const bool opened =
            KxDatabase::openDefaultInstance(path.c_str(), hexKey, KxDatabase::RawHexKey, "", false);
        KxDatabase::database()->exec("CREATE TABLE IF NOT EXISTS t (x)");
        say(opened);
    } else if (mode == "logdb") {
        static kx::LogDatabase logDatabase;
        say(logDatabase.open(path.c_str(), hexKey, nullptr, false));
    } else if (mode == "qt") {
        // The desktop's connections stay in Qt's registry until it is destroyed at exit.
        DatabaseDriver::registerDriver();
        QSqlDatabase database;
        QString error;
        const bool opened = DatabaseHelper::openDatabase(
            &database, QString::fromStdString(path), QLatin1String(hexKey), QString(), false, true, &error);
        QSqlQuery(database).exec(QStringLiteral("CREATE TABLE IF NOT EXISTS t (x)"));
        say(opened);
    } else {
        std::cerr << "unknown mode " << mode << std::endl;
        return 2;
    }
    return 0;
}
