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
    for (const char* suffix : journalSuffixes)
        companions.emplace_back(path + suffix, aside + suffix);
    companions.emplace_back(KxDatabase::versionFilePath(path), KxDatabase::versionFilePath(aside));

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
