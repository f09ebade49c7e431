/*
 * Converts the SIP server record to and from JSON and a string map. Only the JSON pair takes part
 * in storage: load and save pass it through StoredJsonRecord under one settings key.
 */
#include "duvoz/duvoz/model/KxSipServerInfo.h"

#include "duvoz/duvoz/model/KxStoredJsonRecord.h"
#include "duvoz/duvoz/util/StringUtils.h"

namespace kx {

namespace {

std::string valueOf(const std::map<std::string, std::string>& map, const char* key)
{
    const auto it = map.find(key);
    // Uses find because operator[] would insert a missing key and does not work on a const map.
    return it == map.end() ? std::string() : it->second;
}

} // namespace

SipServerInfo SipServerInfo::fromJson(const Json& object)
{
    SipServerInfo info;
    info.url = json::stringValue(object, "url");
    info.port = json::intValue(object, "port");
    info.transport = json::stringValue(object, "transport");
    return info;
}

Json SipServerInfo::toJson() const
{
    return Json{{"port", port}, {"transport", transport}, {"url", url}};
}

SipServerInfo SipServerInfo::fromMap(const std::map<std::string, std::string>& map)
{
    SipServerInfo info;
    info.url = valueOf(map, "url");
    info.transport = valueOf(map, "transport");
    // An absent port arrives here as an empty string and throws, so the caller gets no half-filled
    // record; fromJson reads it as 0 instead.
    info.port = StringUtils::convertToInt(valueOf(map, "port"));
    return info;
}

std::map<std::string, std::string> SipServerInfo::toMap() const
{
    return {{"url", url}, {"port", std::to_string(port)}, {"transport", transport}};
}

SipServerInfo SipServerInfo::load()
{
    return fromJson(StoredJsonRecord::load(settingsKey()));
}

bool SipServerInfo::save() const
{
    return StoredJsonRecord::save(settingsKey(), toJson(), changedEventName());
}

} // namespace kx
