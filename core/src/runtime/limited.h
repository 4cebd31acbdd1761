#pragma once
// Bounded fan-out: fn(item, index) for every item, at most `limit` at once, started in order;
// returns when all have finished. Results go wherever fn puts them (usually a pre-sized vector).
// When a call throws, no further call starts; once every running call has finished, the first
// exception is rethrown.
#include <cstddef>
#include <functional>
#include <vector>

namespace varnholt::runtime {

void for_each_limited_n(std::size_t count, std::size_t limit,
                        const std::function<void(std::size_t index)>& fn);

template <typename T, typename F>
void for_each_limited(const std::vector<T>& items, std::size_t limit, F&& fn) {
    for_each_limited_n(items.size(), limit, [&](std::size_t i) { fn(items[i], i); });
}

} // namespace varnholt::runtime
