#pragma once

#include <QString>

namespace core::connect {

// One prepared message text (a row of quick_message).
class QuickMessage
{
public:
    int id = 0;
    QString message;
    // Position in the list.
    int displayOrder = 0;
    // The server's id of a text that came from it; empty for the user's own.
    QString uuid;
    QString category;
};

} // namespace core::connect
