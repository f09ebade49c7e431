#pragma once

// The images of the windows and dialogs live in a static library, whose
// resources are registered by hand before first use.
namespace UiResources {
void ensureRegistered();
}
