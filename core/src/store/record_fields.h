#pragma once
// Reading a stored JSON record field by field: the record is an object (members by name, any
// order, unknown ones skipped) or an array of its values in field order, whose trailing optional
// fields may be left off. Each getter returns a default value once something has failed and the
// first failure is kept, so a record is built in one braced expression (evaluated left to right)
// and checked once with error().
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/json.h"
#include "util/time.h"

namespace varnholt::store {

class RecordFields {
    const util::Json& m_value;
    std::span<const std::string_view> m_names;
    std::optional<std::string> m_error;

    std::expected<const util::Json*, std::string> required(std::size_t i) const {
        if (m_value.is_array()) {
            return &m_value[i];
        }
        return util::json_member(m_value, m_names[i]);
    }

    // nullptr when absent or null.
    const util::Json* optional(std::size_t i) const {
        if (m_value.is_array()) {
            return i < m_value.size() && !m_value[i].is_null() ? &m_value[i] : nullptr;
        }
        return util::json_optional_member(m_value, m_names[i]);
    }

    auto time_reader(std::size_t i) const {
        return [name =
                    m_names[i]](const util::Json& v) -> std::expected<util::UtcTime, std::string> {
            auto s = util::json_string(v);
            if (!s) {
                return std::unexpected(s.error());
            }
            auto t = util::parse_rfc3339(*s);
            if (!t) {
                return std::unexpected(fmt::format("invalid value for `{}`: {}", name, t.error()));
            }
            return *t;
        };
    }

    template <typename Read> auto take(std::expected<const util::Json*, std::string> v, Read read) {
        using T = typename decltype(read(util::Json()))::value_type;
        if (m_error) {
            return T{};
        }
        if (!v) {
            m_error = v.error();
            return T{};
        }
        auto r = read(**v);
        if (!r) {
            m_error = r.error();
            return T{};
        }
        return T(std::move(*r));
    }

  public:
    // `names`: the member names in field order; an array must hold between `required_count`
    // and names.size() values. `record` names the record in error texts.
    RecordFields(const util::Json& v, std::string_view record,
                 std::span<const std::string_view> names, std::size_t required_count)
        : m_value(v), m_names(names) {
        if (!v.is_object() && !v.is_array()) {
            m_error = fmt::format("invalid type: {}, expected struct {}", v.type_name(), record);
        } else if (v.is_array() && (v.size() < required_count || v.size() > names.size())) {
            m_error = fmt::format("invalid length {}, expected struct {} with {} elements",
                                  v.size(), record, names.size());
        }
    }

    // The first failure: "missing field `x`", the typed getter's text, or the shape error.
    const std::optional<std::string>& error() const { return m_error; }

    // Field i read by `read` (Json → std::expected<T, std::string>); absent or null fails.
    template <typename Read> auto get(std::size_t i, Read read) { return take(required(i), read); }
    // Field i, nullopt when absent or null.
    template <typename Read> auto get_optional(std::size_t i, Read read) {
        using T = typename decltype(read(util::Json()))::value_type;
        const util::Json* v = m_error ? nullptr : optional(i);
        if (v == nullptr) {
            return std::optional<T>();
        }
        return std::optional<T>(take(v, read));
    }

    std::string text(std::size_t i) { return get(i, util::json_string); }
    std::uint32_t u32(std::size_t i) { return get(i, util::json_u32); }
    std::uint64_t u64(std::size_t i) { return get(i, util::json_u64); }
    // An RFC 3339 text with any offset, converted to UTC.
    util::UtcTime time(std::size_t i) { return get(i, time_reader(i)); }
    std::optional<std::string> optional_text(std::size_t i) {
        return get_optional(i, util::json_string);
    }
    std::optional<util::UtcTime> optional_time(std::size_t i) {
        return get_optional(i, time_reader(i));
    }
};

} // namespace varnholt::store
