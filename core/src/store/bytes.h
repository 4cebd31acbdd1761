#pragma once
#include <string>

namespace varnholt::store {
// Object bodies, sealed data and plain file contents. A std::string holds arbitrary bytes and
// moves without copies into the JSON reader, the HTTP layer and the cipher.
using Bytes = std::string;
} // namespace varnholt::store
