/*
 * Converts the feature switches to and from JSON and loads and saves them as a stored record.
 * Reading, writing and comparing all walk one table of keys and member pointers, so they cover the
 * same switches.
 */
#include "duvoz/duvoz/model/KxAppFeatures.h"

#include "duvoz/duvoz/model/KxStoredJsonRecord.h"

namespace kx {

namespace {

struct Switch
{
    const char* key;
    bool AppFeatures::*flag;
};

using F = AppFeatures;

// A new flag needs a row here; without one it is neither read nor written, and operator==
// overlooks a difference in it.
constexpr Switch switches[] = {
    {"emr_integration", &F::emrIntegration},
    {"fax_integration", &F::faxIntegration},
    {"kiteworks_integration", &F::kiteworksIntegration},
    {"oncall_groups", &F::oncallGroups},
    {"care_channels", &F::careChannels},
    {"fill_and_sign", &F::fillAndSign},
    {"visit_path", &F::visitPath},
    {"video_calls", &F::videoCalls},
    {"barcode_scanning", &F::barcodeScanning},
};

} // namespace

AppFeatures AppFeatures::fromJson(const Json& object)
{
    AppFeatures features;
    for (const Switch& s : switches) {
        const Json& value = json::member(object, s.key);
        // The type test comes first, so the string "true" or the number 1 gives false and
        // get<bool> sees only a bool.
        features.*s.flag = value.is_boolean() && value.get<bool>();
    }
    return features;
}

Json AppFeatures::toJson() const
{
    Json object = Json::object();
    for (const Switch& s : switches)
        object[s.key] = this->*s.flag;
    return object;
}

AppFeatures AppFeatures::load()
{
    return fromJson(StoredJsonRecord::load(settingsKey()));
}

bool AppFeatures::save() const
{
    return StoredJsonRecord::save(settingsKey(), toJson(), changedEventName());
}

bool AppFeatures::operator==(const AppFeatures& other) const
{
    for (const Switch& s : switches) {
        if (this->*s.flag != other.*s.flag)
            return false;
    }
    return true;
}

} // namespace kx
