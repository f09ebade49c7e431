#pragma once

// The images of the contact rows live in a static library, whose resources
// are registered by hand before first use.
namespace UiModelsResources {
void ensureRegistered();
}
