#pragma once

#include <string>
#include <vector>

namespace SQLite {
class Database;
}

namespace kx {

// The archive destinations the signed-in user may choose for an upload (one
// for each top-level group of the user that has an archive server), the
// default destination the user saved, and whether the user must be asked.
// Nothing is kept in memory: every answer is read when asked.
class KivoStorClient
{
public:
    // One archive destination as offered to the user.
    struct KivoStorPerGroup
    {
        std::string kivoStorKivoId;
        std::string groupKivoId;
        std::string groupName;

        bool isEmpty() const { return kivoStorKivoId.empty(); }
        // "Cardiology (1234)".
        std::string displayName() const { return groupName + " (" + kivoStorKivoId + ")"; }
    };

    static constexpr const char* DefaultGroupKey = "settings_kivostor_default_group_kivo_id";

    // Empty when none was saved.
    static std::string defaultGroupKivoId(SQLite::Database& db);
    static bool setDefaultGroupKivoId(const std::string& groupKivoId, SQLite::Database& db);
    // Saves the destination's group: its archive server is looked up through
    // the group each time.
    static bool setDefaultKivoStor(const KivoStorPerGroup& destination, SQLite::Database& db);

    // By group name.
    static std::vector<KivoStorPerGroup> kivoStors(SQLite::Database& db);
    // The saved default while the user still belongs to its group and the
    // group has an archive server; without a saved default, the only
    // destination when there is exactly one; otherwise the empty record.
    static KivoStorPerGroup defaultKivoStor(SQLite::Database& db);
    static bool shouldShowKivoStorSelectionDialog(SQLite::Database& db);
};

// An archive server named as an upload's destination by the part that chose it.
struct KivoStor
{
    std::string kivoId;
    std::string deviceUuid;
    std::string publicKey; // PEM

    bool isEmpty() const { return kivoId.empty(); }
};

} // namespace kx
