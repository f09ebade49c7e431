#include "duvoz/duvoz/db/KxDatabaseFiles.h"

#include "duvoz/duvoz/db/KxDatabase.h"

#include <filesystem>
#include <utility>
#include <vector>

namespace {

const char* const journalSuffixes[] = {"-wal", "-shm", "-journal"};

void setError(std::string* error, std::string text)
{
    if (error)
        *error = std::move(text);
}

} // namespace

std::vector<std::string> KxDatabaseFiles::companionsOf(const std::string& path)
{
    std::vector<std::string> companions;
    for (const char* suffix : journalSuffixes)
        companions.push_back(path + suffix);
    companions.push_back(KxDatabase::versionFilePath(path));
    return companions;
}

bool KxDatabaseFiles::remove(const std::string& path, std::vector<std::string>* removed, std::string* error)
{
    std::vector<std::string> files = {path};
    for (const std::string& companion : companionsOf(path))
        files.push_back(companion);
    std::string reasons;
    // Every file is tried: a journal left behind still holds the user's data.
    for (const std::string& file : files) {
        // A link that points nowhere is still a name in the folder: it goes too.
        std::error_code linkCode;
        if (!exists(file) && !std::filesystem::is_symlink(std::filesystem::symlink_status(file, linkCode)))
            continue;
        std::error_code code;
        if (std::filesystem::remove(file, code) && !code) {
            if (removed)
                removed->push_back(file);
            continue;
        }
        reasons += (reasons.empty() ? "" : "; ") + ("Cannot delete " + file + ": " + code.message());
    }
    setError(error, reasons);
    return reasons.empty();
}

bool KxDatabaseFiles::exists(const std::string& path)
{
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string KxDatabaseFiles::asidePath(const std::string& path, const std::string& label, std::time_t when)
{
    std::tm parts{};
    gmtime_r(&when, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    const std::string base = path + "." + label + "-" + stamp;
    std::string candidate = base;
    for (int n = 2; exists(candidate); ++n)
        candidate = base + "-" + std::to_string(n);
    return candidate;
}

bool KxDatabaseFiles::moveAside(const std::string& path, const std::string& aside,
                                CompanionFailure onCompanionFailure, std::string* error)
{
    std::error_code code;
    std::filesystem::rename(path, aside, code);
    if (code) {
        setError(error, "Cannot move " + path + " to " + aside + ": " + code.message());
        return false;
    }
    std::vector<std::pair<std::string, std::string>> moved = {{path, aside}};
    std::vector<std::pair<std::string, std::string>> companions;
    const std::vector<std::string> from = companionsOf(path);
    const std::vector<std::string> to = companionsOf(aside);
    for (std::size_t i = 0; i < from.size(); ++i)
        companions.emplace_back(from[i], to[i]);

    for (const auto& [from, to] : companions) {
        if (!exists(from))
            continue;
        std::filesystem::rename(from, to, code);
        if (!code) {
            moved.emplace_back(from, to);
            continue;
        }
        const std::string reason = "Cannot move " + from + ": " + code.message();
        if (onCompanionFailure == CompanionFailure::Remove) {
            std::filesystem::remove(from, code);
            if (!code)
                continue;
            setError(error, reason + "; nor remove it: " + code.message());
            return false;
        }
        for (auto it = moved.rbegin(); it != moved.rend(); ++it)
            std::filesystem::rename(it->second, it->first, code);
        setError(error, reason);
        return false;
    }
    return true;
}
