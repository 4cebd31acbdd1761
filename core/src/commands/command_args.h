#pragma once
// Typed reading of one command's arguments object. Each read either returns the value or throws
// ArgumentError whose text is the page's argument-error reply:
//   "invalid args `<key>` for command `<command>`: <reader's description>"
// The router turns that throw into the reply, so a body reads every argument first, one line
// each, before it does anything else; a refused argument then leaves no trace.
// An optional argument that is absent or null is not given; keys nobody reads are ignored.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"

namespace varnholt::commands {

class ArgumentError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// "invalid type: <what v is>, expected <expected>", as the typed getters of util/json.h word it.
inline std::string json_type_error(const util::Json& v, std::string_view expected) {
    return "invalid type: " + util::json_value_description(v) + ", expected " +
           std::string(expected);
}

// A record argument's own reader: given the JSON object, its value or the reader's description
// (for example "missing field `bucket`").
template <typename T>
using RecordReader = std::function<std::expected<T, std::string>(const util::Json&)>;

class CommandArgs {
  public:
    // args must outlive this reader; a value that is not an object reads as an empty object.
    CommandArgs(std::string_view command, const util::Json& args);

    std::string_view command() const { return m_command; }

    std::string required_string(std::string_view key) const;
    std::optional<std::string> optional_string(std::string_view key) const;
    // Signed 64-bit integers only: 1.5, 1e3 and 2^63 are refused.
    std::optional<std::int64_t> optional_i64(std::string_view key) const;
    std::optional<bool> optional_bool(std::string_view key) const;
    std::vector<std::string> required_string_list(std::string_view key) const;
    std::optional<std::vector<std::string>> optional_string_list(std::string_view key) const;

    // type_name is the record's type ("SetupParams"); a value that is not an object is refused as
    // "invalid type: ..., expected struct <type_name>".
    template <typename T>
    T required_record(std::string_view key, std::string_view type_name,
                      const RecordReader<T>& reader) const {
        return read_record(key, type_name, required(key), reader);
    }
    template <typename T>
    std::optional<T> optional_record(std::string_view key, std::string_view type_name,
                                     const RecordReader<T>& reader) const {
        const util::Json* v = optional(key);
        if (v == nullptr)
            return std::nullopt;
        return read_record(key, type_name, *v, reader);
    }
    template <typename T>
    std::vector<T> required_record_list(std::string_view key, std::string_view type_name,
                                        const RecordReader<T>& reader) const {
        const util::Json& v = required(key);
        if (!v.is_array())
            fail(key, json_type_error(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& element : v)
            out.push_back(read_record(key, type_name, element, reader));
        return out;
    }

  private:
    const util::Json& required(std::string_view key) const;
    const util::Json* optional(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string_view description) const;
    std::vector<std::string> read_string_list(std::string_view key, const util::Json& v) const;
    template <typename T> T take(std::string_view key, std::expected<T, std::string> r) const {
        if (!r)
            fail(key, r.error());
        return std::move(*r);
    }
    template <typename Read>
    auto take_optional(std::string_view key, Read read) const
        -> std::optional<typename std::invoke_result_t<Read, const util::Json&>::value_type>;

    template <typename T>
    T read_record(std::string_view key, std::string_view type_name, const util::Json& v,
                  const RecordReader<T>& reader) const {
        if (!v.is_object())
            fail(key, json_type_error(v, "struct " + std::string(type_name)));
        return take(key, reader(v));
    }

    std::string m_command;
    const util::Json* m_args;
};

} // namespace varnholt::commands
