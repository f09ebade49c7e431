#pragma once

#include <cstddef>
#include <utility>

namespace kx {

// A view of `size` elements at `data`, owned elsewhere.
template <typename T> struct span
{
    T* data = nullptr;
    std::size_t size = 0;

    constexpr span() = default;
    constexpr span(T* pointer, std::size_t count) : data(pointer), size(count) {}
    // Any contiguous container with data() and size(), such as a std::vector.
    template <typename Container, typename = decltype(std::declval<Container&>().data() + 0)>
    constexpr span(Container& container) : data(container.data()), size(container.size())
    {}

    constexpr T* begin() const { return data; }
    constexpr T* end() const { return data + size; }
    constexpr bool empty() const { return size == 0; }
};

} // namespace kx
