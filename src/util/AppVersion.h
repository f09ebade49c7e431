#pragma once

#include <QString>

// The program's version as the build sets it: the version number of the
// project and the build number the build was given (0 for a developer's build).
namespace AppVersion {

// "2.0.0"
QString number();
int buildNumber();
// The version number, a blank, "build", a blank and the build number: "2.0.0 build 0".
QString text();

} // namespace AppVersion
