#pragma once

// The JSON tree's pictures (debug_json.qrc) live in a static library, whose
// resources are registered by hand before first use.
namespace DebugJsonResources {
void ensureRegistered();
}
