#pragma once

#include <string>
#include <utility>
#include <vector>

// kxlib's tests link kxlib alone, so they define the platform hooks the
// application would supply. Tests set the answers they need.
namespace kivo::test::hooks {

extern std::string temporaryDirPath;
extern std::string dataDirectoryRootPath;
extern std::string mime;
extern std::string lastMessageBody;
extern std::string deviceUuid;
extern std::string deviceName;
// Every (kivo id, reason) the library reported as a removed contact, in order.
extern std::vector<std::pair<std::string, std::string>> removedContacts;

} // namespace kivo::test::hooks
