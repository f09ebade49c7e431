/*
 * Forwards both device queries to the platform hooks and caches nothing itself.
 */
#include "duvoz/duvoz/util/KxDevice.h"

#include "duvoz/duvoz/util/KxPlatformHooks.h"

namespace kx {

std::string Device::uuid()
{
    return kx_Device_uuid_impl();
}

std::string Device::name()
{
    return kx_Device_name_impl();
}

} // namespace kx
