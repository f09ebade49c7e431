# SQLCipher 4 from the amalgamation that scripts/setup fetches, as one static
# library, and Debian's SQLiteCpp pointed at it instead of the system SQLite.
set(KIVO_SQLCIPHER_DIR "${PROJECT_SOURCE_DIR}/third_party/sqlcipher")
if(NOT EXISTS "${KIVO_SQLCIPHER_DIR}/sqlite3.c")
  message(FATAL_ERROR "The SQLCipher amalgamation is missing in ${KIVO_SQLCIPHER_DIR}: run scripts/setup")
endif()

find_package(OpenSSL 3 REQUIRED)

add_library(sqlcipher STATIC "${KIVO_SQLCIPHER_DIR}/sqlite3.c")
add_library(SQLCipher::SQLCipher ALIAS sqlcipher)
target_include_directories(sqlcipher PUBLIC "${KIVO_SQLCIPHER_DIR}")
# SQLITE_HAS_CODEC is public: sqlite3.h declares sqlite3_key and friends only with it.
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLITE_EXTRA_INIT=sqlcipher_extra_init
    SQLITE_EXTRA_SHUTDOWN=sqlcipher_extra_shutdown
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_THREADSAFE=1
    HAVE_STDINT_H=1
    HAVE_USLEEP=1
    SQLITE_ENABLE_FTS3
    SQLITE_ENABLE_FTS3_PARENTHESIS
    SQLITE_ENABLE_FTS5
    SQLITE_ENABLE_RTREE
    # Debian's libSQLiteCpp.a and the Qt driver call the column metadata functions.
    SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_ENABLE_UNLOCK_NOTIFY
    SQLITE_SECURE_DELETE
    # No heap statistics: keeping them takes a global mutex on every allocation,
    # and nothing in the program reads them (sqlite3_memory_used and
    # sqlite3_status report nothing, soft heap limits do not apply). A benchmark
    # that reports SQLite's heap turns them on at start with sqlite3_config.
    SQLITE_DEFAULT_MEMSTATUS=0
    # The rows each loop of a statement visits, which a test compares with the
    # rows the statement returns. Connections collect them only when a test
    # asks (KxDatabase::setScanStatistics): collecting reads the processor's
    # clock at every step of every statement.
    SQLITE_ENABLE_STMT_SCANSTATUS
    NDEBUG)
# One 9 MB translation unit: -O2 keeps the build near 30 s (ccache afterwards), and
# third-party warnings are not ours to fix.
set_source_files_properties("${KIVO_SQLCIPHER_DIR}/sqlite3.c" PROPERTIES COMPILE_OPTIONS "-O2;-w")
set_target_properties(sqlcipher PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 99 C_EXTENSIONS ON)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)

# Debian's SQLiteCpp names the system libsqlite3 in its link interface. Left
# that way, link order decides which SQLite answers, and with the plain one
# PRAGMA key is silently ignored. Set here, at the top, for every consumer.
find_package(SQLiteCpp 3 REQUIRED)
set_target_properties(SQLiteCpp PROPERTIES
  INTERFACE_LINK_LIBRARIES "SQLCipher::SQLCipher;Threads::Threads;${CMAKE_DL_LIBS}")
