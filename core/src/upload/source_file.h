#pragma once
// Reading a local file that is about to be uploaded, and the name it goes by in the workspace.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/bytes.h"

namespace varnholt::upload {

inline constexpr std::uint64_t kMaxUploadBytes = 104'857'600; // 100 MB
inline constexpr std::uint64_t kMaxUploadMegabytes = 100;
inline constexpr std::size_t kMaxNameBytes = 255;

// The whole content, or nullopt when the file holds more than `cap` bytes. Its size is looked
// at before anything is read, and no more than cap + 1 bytes are ever held, so an oversized file
// (or one growing while it is read) costs no memory. Links are followed. Error: the operating
// system's text for the failure ("No such file or directory", "Is a directory", ...), or "Not a
// regular file" for a pipe, device or socket, which is never waited on.
std::expected<std::optional<store::Bytes>, std::string> read_source_file(const std::string& path,
                                                                         std::uint64_t cap);

// The path's last component as text, invalid UTF-8 replaced by U+FFFD; "unnamed" when the path
// ends in no plain name (the root, "..", "." or nothing at all). Trailing slashes and "."
// components are passed over: "dir/" and "dir/." are both "dir".
std::string upload_name(std::string_view path);

} // namespace varnholt::upload
