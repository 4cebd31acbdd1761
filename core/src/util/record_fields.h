#pragma once
// Reading a JSON record field by field, for stored records, the configuration file and command
// arguments alike: the record is an object (members by name, any order, unknown ones skipped) or
// an array of its values in field order, whose trailing optional fields may be left off. Each
// getter returns a default value when its field fails, so a record is built in one braced
// expression and checked once with error().
//
// Which failure is reported does not depend on the order of the getters: as a reader that walks
// the document would, the first member (or element) in the document that fails to read wins;
// only when none fails is it the first missing required field in field order.
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "util/json.h"
#include "util/time.h"
#include "util/try.h"

namespace varnholt::util {

namespace detail {
// An RFC 3339 text read as UTC; the field's name goes into the error.
inline auto time_reader(std::string_view name) {
    return [name](const Json& v) -> std::expected<UtcTime, std::string> {
        auto s = VARNHOLT_TRY(json_string(v));
        auto t = parse_rfc3339(s);
        if (!t) {
            return std::unexpected(fmt::format("invalid value for `{}`: {}", name, t.error()));
        }
        return *t;
    };
}
} // namespace detail

class RecordFields {
  public:
    // `names`: the member names in field order; an array must hold between `required_count`
    // and names.size() values. `record` names the record in error texts.
    RecordFields(const Json& v, std::string_view record, std::span<const std::string_view> names,
                 std::size_t required_count)
        : m_value(v), m_names(names) {
        if (!v.is_object() && !v.is_array()) {
            fail(kShape,
                 fmt::format("invalid type: {}, expected struct {}", v.type_name(), record));
        } else if (v.is_array() && (v.size() < required_count || v.size() > names.size())) {
            fail(kShape, fmt::format("invalid length {}, expected struct {} with {} elements",
                                     v.size(), record, names.size()));
        }
    }

    // The failure to report: "missing field `x`", the typed getter's text, or the shape error.
    const std::optional<std::string>& error() const { return m_error; }

    // Field i read by `read` (Json → std::expected<T, std::string>); absent or null fails.
    template <typename Read> auto get(std::size_t i, Read read) {
        using T = typename decltype(read(Json()))::value_type;
        if (m_rank == kShape) {
            return T{};
        }
        const Found found = find(i);
        if (found.value == nullptr) {
            fail(kMissing + i, fmt::format("missing field `{}`", m_names[i]));
            return T{};
        }
        return take<T>(found, read);
    }
    // Field i, nullopt when absent or null.
    template <typename Read> auto get_optional(std::size_t i, Read read) {
        using T = typename decltype(read(Json()))::value_type;
        const Found found = m_rank == kShape ? Found{} : find(i);
        if (found.value == nullptr || found.value->is_null()) {
            return std::optional<T>();
        }
        return std::optional<T>(take<T>(found, read));
    }

    std::string text(std::size_t i) { return get(i, json_string); }
    std::uint32_t u32(std::size_t i) { return get(i, json_u32); }
    std::uint64_t u64(std::size_t i) { return get(i, json_u64); }
    std::int64_t i64(std::size_t i) { return get(i, json_i64); }
    // An RFC 3339 text with any offset, converted to UTC.
    UtcTime time(std::size_t i) { return get(i, detail::time_reader(m_names[i])); }
    std::optional<std::string> optional_text(std::size_t i) { return get_optional(i, json_string); }
    std::optional<UtcTime> optional_time(std::size_t i) {
        return get_optional(i, detail::time_reader(m_names[i]));
    }

  private:
    // Ranks of failures, lowest reported: the shape, then members by their place in the
    // document, then missing fields by field index.
    static constexpr std::size_t kShape = 0;
    static constexpr std::size_t kMissing = std::numeric_limits<std::size_t>::max() / 2;

    struct Found {
        const Json* value = nullptr;
        std::size_t position = 0; // 1-based place in the document
    };

    Found find(std::size_t i) const {
        if (m_value.is_array()) {
            return i < m_value.size() ? Found{&m_value[i], i + 1} : Found{};
        }
        std::size_t position = 0;
        for (const auto& [name, value] : m_value.items()) {
            ++position;
            if (name == m_names[i]) {
                return {&value, position};
            }
        }
        return {};
    }

    void fail(std::size_t rank, std::string text) {
        if (!m_error || rank < m_rank) {
            m_rank = rank;
            m_error = std::move(text);
        }
    }

    template <typename T, typename Read> T take(const Found& found, Read read) {
        auto r = read(*found.value);
        if (!r) {
            fail(found.position, std::move(r.error()));
            return T{};
        }
        return T(std::move(*r));
    }

    const Json& m_value;
    std::span<const std::string_view> m_names;
    std::optional<std::string> m_error;
    std::size_t m_rank = kMissing * 2;
};

} // namespace varnholt::util
