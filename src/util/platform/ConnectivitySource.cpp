/*
 * Chooses between the two sources: a null pointer from the first one's factory is what leads to
 * the second.
 */
#include "util/platform/ConnectivitySource.h"

#include "util/platform/InterfaceConnectivity.h"
#include "util/platform/NetworkManagerConnectivity.h"

namespace platform {

std::unique_ptr<ConnectivitySource> createConnectivitySource()
{
    if (std::unique_ptr<ConnectivitySource> source = NetworkManagerConnectivity::create())
        return source;
    return std::make_unique<InterfaceConnectivity>();
}

} // namespace platform
