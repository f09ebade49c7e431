/*
 * Lists the .sql files directly inside the schema folder and reads one by its file name, so a
 * listed name can be passed straight back for its text.
 */
#include "LogSchemaScripts.h"

#include "CipherFiles.h"
#include "KivoTestPaths.h"

#include <algorithm>
#include <filesystem>

namespace kivo::test {

std::vector<std::string> logSchemaScriptNames()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(KIVO_LOGDB_SQL_DIR)) {
        if (entry.path().extension() == ".sql")
            names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no specified order.
    std::sort(names.begin(), names.end());
    return names;
}

std::string logSchemaScript(const std::string& name)
{
    return fileBytes(std::string(KIVO_LOGDB_SQL_DIR) + "/" + name);
}

} // namespace kivo::test
