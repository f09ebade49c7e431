#pragma once

// The QML pages, images and sounds of the widget library live in a static library,
// whose resources are registered by hand before first use.
namespace WidgetResources {
void ensureRegistered();
}
