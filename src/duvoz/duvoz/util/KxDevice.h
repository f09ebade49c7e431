#pragma once

#include <string>

namespace kx {

// The device this process runs on, as UTF-8 text. The application keeps the
// values (see the platform hooks); an override given at start-up applies here
// as it does to the desktop's requests.
class Device
{
public:
    static std::string uuid();
    static std::string name();
};

} // namespace kx
