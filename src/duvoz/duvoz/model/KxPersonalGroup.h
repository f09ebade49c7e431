#pragma once

#include <string>
#include <vector>

namespace kx {

// A group of users the signed-in user made for personal use.
struct PersonalGroup
{
    int id = 0; // the row id; 0 until stored
    std::string name;
    std::vector<std::string> members; // kivo ids, in the order read or given
};

} // namespace kx
