#pragma once

#include <map>

namespace kx::helpers::map {

// Whether the map holds an entry for the key, converted to the map's key type
// first (so a header map keyed by std::string can be asked with a literal).
template <typename K, typename V, typename Compare, typename Allocator, typename Key>
bool contains(const std::map<K, V, Compare, Allocator>& map, const Key& key)
{
    return map.find(K(key)) != map.end();
}

} // namespace kx::helpers::map
