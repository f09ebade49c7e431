# Qt's own SQLite driver (from Debian's source of the installed qtbase, fetched
# by scripts/setup) compiled against SQLCipher. The program registers it as
# "QSQLCIPHER-STATIC"; Qt's stock QSQLITE plugin, linked to the system SQLite,
# is never asked for.
find_package(Qt5 5.15 REQUIRED COMPONENTS Sql)

set(KIVO_QT_SQLDRIVER_DIR "${PROJECT_SOURCE_DIR}/third_party/qt-sqldriver")
if(NOT EXISTS "${KIVO_QT_SQLDRIVER_DIR}/qsql_sqlite.cpp")
  message(FATAL_ERROR "Qt's SQLite driver source is missing in ${KIVO_QT_SQLDRIVER_DIR}: run scripts/setup")
endif()
# The driver uses Qt's private SQL headers, which are pinned to the exact Qt build.
file(READ "${KIVO_QT_SQLDRIVER_DIR}/VERSION" _kivo_driver_version)
string(REGEX MATCH "^[0-9]+\\.[0-9]+\\.[0-9]+" _kivo_driver_qt "${_kivo_driver_version}")
if(NOT _kivo_driver_qt VERSION_EQUAL Qt5Sql_VERSION)
  message(FATAL_ERROR "Qt's SQLite driver source is from Qt ${_kivo_driver_qt}, the installed Qt is "
                      "${Qt5Sql_VERSION}: run scripts/setup")
endif()

add_library(qsqlcipher_driver STATIC
  "${KIVO_QT_SQLDRIVER_DIR}/qsql_sqlite.cpp"
  "${KIVO_QT_SQLDRIVER_DIR}/qsql_sqlite_p.h")
set_target_properties(qsqlcipher_driver PROPERTIES AUTOMOC ON)
target_include_directories(qsqlcipher_driver PUBLIC "${KIVO_QT_SQLDRIVER_DIR}")
target_compile_options(qsqlcipher_driver PRIVATE -w)
target_link_libraries(qsqlcipher_driver PUBLIC Qt5::Sql SQLCipher::SQLCipher PRIVATE Qt5::SqlPrivate)
