#pragma once
// Reading a local file that is about to be uploaded, and the name it goes by in the workspace.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "session/state.h"
#include "workflow/sealed_file.h"

namespace varnholt::upload {

inline constexpr std::uint64_t kMaxUploadBytes = 104'857'600; // 100 MB
inline constexpr std::uint64_t kMaxUploadMegabytes = 100;
inline constexpr std::size_t kMaxNameBytes = 255;

// The file at path, read once in chunks for what an upload needs before its blob is stored (its
// checksum and the keyed digest that names it). Fails with TooLarge for a file over
// kMaxUploadBytes before anything is read, Read with the operating system's text ("No such file
// or directory", "Is a directory", ...) or "Not a regular file" for a pipe, device or socket
// (never waited on), Changed for a file that changed while it was read.
std::expected<workflow::SealedFile, workflow::SourceFailure>
read_source_file(const session::Connection& connection, const std::string& path);

// The path's last component as text, invalid UTF-8 replaced by U+FFFD; "unnamed" when the path
// ends in no plain name (the root, "..", "." or nothing at all). Trailing slashes and "."
// components are passed over: "dir/" and "dir/." are both "dir".
std::string upload_name(std::string_view path);

} // namespace varnholt::upload
