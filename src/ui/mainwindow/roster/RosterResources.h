#pragma once

// The roster's tab, muted-mark and calendar arrow pictures live in a static
// library, whose resources are registered by hand before first use.
namespace RosterResources {
void ensureRegistered();
}
