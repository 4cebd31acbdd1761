/*
 * Reads typed values out of one command's JSON arguments. Every lookup goes through required or
 * optional, every typed reader's std::expected result passes through take, and every refusal ends
 * in fail, so each error starts "invalid args `key` for command `name`".
 */
#include "commands/command_args.h"

#include <fmt/format.h>

namespace varnholt::commands {

namespace {

const util::Json& empty_object() {
    static const util::Json kEmpty = util::Json::object();
    return kEmpty;
}

} // namespace

// Arguments that are not an object (an array, a string, null) are swapped for the static empty
// object, so every required read refuses and every optional read returns nothing.
CommandArgs::CommandArgs(std::string_view command, const util::Json& args)
    : m_command(command), m_args(args.is_object() ? &args : &empty_object()) {}

void CommandArgs::fail(std::string_view key, std::string_view description) const {
    throw ArgumentError(
        fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, description));
}

const util::Json& CommandArgs::required(std::string_view key) const {
    auto it = m_args->find(key);
    if (it == m_args->end())
        fail(key, fmt::format("command {} missing required key {}", m_command, key));
    return *it;
}

const util::Json* CommandArgs::optional(std::string_view key) const {
    auto it = m_args->find(key);
    // A key present as null counts as absent, so {"since": null} and {} read the same.
    if (it == m_args->end() || it->is_null())
        return nullptr;
    return &*it;
}

// The reader returns std::expected<T, std::string> and value_type picks out T, so util::json_i64
// gives std::optional<std::int64_t>.
template <typename Read>
auto CommandArgs::take_optional(std::string_view key, Read read) const
    -> std::optional<typename std::invoke_result_t<Read, const util::Json&>::value_type> {
    const util::Json* v = optional(key);
    if (v == nullptr)
        return std::nullopt;
    return take(key, read(*v));
}

std::string CommandArgs::required_string(std::string_view key) const {
    return take(key, util::json_string(required(key)));
}
std::optional<std::string> CommandArgs::optional_string(std::string_view key) const {
    return take_optional(key, util::json_string);
}
std::optional<std::int64_t> CommandArgs::optional_i64(std::string_view key) const {
    return take_optional(key, util::json_i64);
}
std::optional<bool> CommandArgs::optional_bool(std::string_view key) const {
    return take_optional(key, util::json_bool);
}
std::vector<std::string> CommandArgs::required_string_list(std::string_view key) const {
    return read_string_list(key, required(key));
}
std::optional<std::vector<std::string>>
CommandArgs::optional_string_list(std::string_view key) const {
    const util::Json* v = optional(key);
    if (v == nullptr)
        return std::nullopt;
    return read_string_list(key, *v);
}

std::vector<std::string> CommandArgs::read_string_list(std::string_view key,
                                                       const util::Json& v) const {
    if (!v.is_array())
        fail(key, json_type_error(v, "a sequence"));
    std::vector<std::string> out;
    out.reserve(v.size());
    // Elements are checked in order and the first non-string throws; the error names the list's
    // key, not the element's position.
    for (const auto& element : v)
        out.push_back(take(key, util::json_string(element)));
    return out;
}

} // namespace varnholt::commands
