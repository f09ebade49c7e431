/*
 * Defines the platform hooks on top of plain globals: the getters return the current value of
 * their variable, and the contact hook appends to a list. Nothing here resets or locks them, so a
 * value set by one test stays for the next.
 */
#include "FakePlatformHooks.h"

#include "duvoz/duvoz/util/KxPlatformHooks.h"

namespace kivo::test::hooks {

std::string temporaryDirPath;
std::string dataDirectoryRootPath;
std::string mime = "application/octet-stream";
std::string lastMessageBody;
std::string deviceUuid;
std::string deviceName;
std::vector<std::pair<std::string, std::string>> removedContacts;

} // namespace kivo::test::hooks

std::string kx_filesystem_temporaryDirPath_impl()
{
    return kivo::test::hooks::temporaryDirPath;
}

std::string kx_Session_dataDirectoryRootPath_impl()
{
    return kivo::test::hooks::dataDirectoryRootPath;
}

// Gives one answer for every argument, so a test cannot have two types at once.
std::string kx_FileInfo_mime_impl(std::string const&)
{
    return kivo::test::hooks::mime;
}

std::string kx_sip_last_message_plain_text_body_impl(std::string const&)
{
    return kivo::test::hooks::lastMessageBody;
}

std::string kx_Device_uuid_impl()
{
    return kivo::test::hooks::deviceUuid;
}

std::string kx_Device_name_impl()
{
    return kivo::test::hooks::deviceName;
}

void kx_web_contactRemoved_impl(std::string const& kivoId, std::string const& reason)
{
    kivo::test::hooks::removedContacts.emplace_back(kivoId, reason);
}
