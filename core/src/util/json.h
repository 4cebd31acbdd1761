#pragma once
// Strict JSON reading on nlohmann-json: a member given twice is an error, trailing bytes are an
// error, and the typed getters below refuse floats where integers are expected and check ranges.
// Writers use nlohmann::ordered_json so member order is exactly the order of insertion.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace varnholt::util {

using Json = nlohmann::ordered_json;

// Where an object sits in a document: member names, and array positions in decimal ("0", "1").
using JsonPath = std::vector<std::string>;

inline constexpr std::size_t kNoMemberLimit = static_cast<std::size_t>(-1);

// Parses one JSON value that must fill the whole text (space, tab, CR, LF around it allowed), in
// time linear in its length. A member given twice is refused, except in the objects at `maps`
// (maps keyed by id, where the later value wins, in the place of the first). Errors: the reader's
// text, e.g. "duplicate field `name`" or "trailing characters at line 1 column 5"; nesting deeper
// than 128 is refused, and so is an object or array of more than `max_members` values.
std::expected<Json, std::string> parse_json_strict(std::string_view text,
                                                   std::span<const JsonPath> maps = {},
                                                   std::size_t max_members = kNoMemberLimit);

// Appends a member whose name the caller knows to be new, without ordered_json's linear search
// for an existing one (which makes building a large object member by member quadratic).
void json_append_member(Json& object, std::string name, Json value);

// Typed reads of a value. Error texts follow the serde style the page and tests see:
// "invalid type: floating point `1.5`, expected i64", "invalid value: integer `300`, expected u8".
std::expected<std::int64_t, std::string> json_i64(const Json& v);
std::expected<std::uint64_t, std::string> json_u64(const Json& v);
std::expected<std::uint32_t, std::string> json_u32(const Json& v);
std::expected<std::uint8_t, std::string> json_u8(const Json& v);
std::expected<std::string, std::string> json_string(const Json& v);
std::expected<bool, std::string> json_bool(const Json& v);
// What a value is, in the words of those errors ("integer `5`", "string \"a\"", "sequence", "map"),
// for type errors of other expected types: "invalid type: {}, expected struct TrayItem".
std::string json_value_description(const Json& v);

// Member look-up on an object: "missing field `key`" when absent. The optional form treats an
// absent member and null alike as "not given".
std::expected<const Json*, std::string> json_member(const Json& obj, std::string_view key);
const Json* json_optional_member(const Json& obj, std::string_view key);

// Compact serialisation without escaping of non-ASCII characters (UTF-8 passes through); a string
// that is not valid UTF-8 is written with U+FFFD in place of its bad bytes.
std::string json_compact(const Json& v);
// Two-space indentation, a blank after each colon, no trailing newline.
std::string json_pretty(const Json& v);

} // namespace varnholt::util
