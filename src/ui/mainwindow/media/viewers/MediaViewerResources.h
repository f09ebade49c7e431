#pragma once

// The viewers' toolbar pictures (media_viewers.qrc) live in a static
// library, whose resources are registered by hand before first use.
namespace MediaViewerResources {
void ensureRegistered();
}
