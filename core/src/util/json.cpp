#include "util/json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iterator>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace varnholt::util {
namespace {

constexpr std::size_t kMaxDepth = 128;

// The reader's refusals, carried out of the SAX callbacks to parse_json_strict.
struct Refusal {
    std::string text;
};

// Builds the document from SAX events so that repeated members are seen (the stock DOM builder
// silently keeps the later one) and so that nesting depth is bounded.
class StrictBuilder : public nlohmann::json_sax<Json> {
  public:
    StrictBuilder(std::span<const JsonPath> maps, std::size_t max_members)
        : m_maps(maps), m_max_members(max_members) {}

    Json take() { return std::move(m_root); }
    const std::optional<std::string>& refusal() const { return m_refusal; }

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object()); }
    bool start_array(std::size_t) override { return open(Json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    // The member is appended at once and looked for among the earlier ones: by a scan while the
    // object is small, through the frame's hash index once it is not. ordered_json's own
    // insertion scans every time, which made objects of many members quadratic to read.
    bool key(string_t& k) override {
        Frame& f = m_stack.back();
        Members& members = members_of(f);
        grow_if_full(members);
        members.emplace_back(std::move(k), Json());
        const std::size_t added = members.size() - 1;
        const std::optional<std::size_t> earlier = find_earlier(f, members, added);
        if (!earlier) {
            f.pending = added;
            return within_limit(members.size());
        }
        if (!f.later_wins) {
            std::string text = fmt::format("duplicate field `{}`", members.back().first);
            members.pop_back();
            return refuse(std::move(text));
        }
        members.pop_back();
        f.pending = *earlier;
        return true;
    }

    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        if (!m_refusal) {
            m_refusal = describe(ex);
            m_trailing = m_refusal->ends_with("; expected end of input");
        }
        return false;
    }

    // Whether the fault was text after a complete value.
    bool trailing() const { return m_trailing; }

  private:
    using Members = Json::object_t::Container;

    // Hashes and compares members of one object by position, so the index holds no copy of the
    // names. The object does not move while it is open: only its innermost open container grows.
    struct MemberHash {
        const Members* members;
        std::size_t operator()(std::size_t i) const {
            return std::hash<std::string_view>{}((*members)[i].first);
        }
    };
    struct MemberEq {
        const Members* members;
        bool operator()(std::size_t a, std::size_t b) const {
            return (*members)[a].first == (*members)[b].first;
        }
    };
    using MemberIndex = std::unordered_set<std::size_t, MemberHash, MemberEq>;

    struct Frame {
        Json* node;
        std::string path_element;
        MemberIndex index;
        std::size_t pending = 0;
        std::size_t next_index = 0;
        bool later_wins = false;
    };

    // The members' names are const, so the vector's own growth copies every value (whole
    // subtrees) instead of moving it; growing here moves the values and copies only the names.
    static void grow_if_full(Members& members) {
        if (members.size() < members.capacity()) {
            return;
        }
        Members grown;
        grown.reserve(std::max<std::size_t>(8, members.capacity() * 2));
        for (auto& [name, value] : members) {
            grown.emplace_back(name, std::move(value));
        }
        members.swap(grown);
    }

    // The position of an earlier member named like the one at `added`; the index learns `added`
    // when it is new.
    static std::optional<std::size_t> find_earlier(Frame& f, const Members& members,
                                                   std::size_t added) {
        constexpr std::size_t kScanUpTo = 16;
        if (added < kScanUpTo) {
            for (std::size_t i = 0; i < added; ++i) {
                if (members[i].first == members[added].first) {
                    return i;
                }
            }
            return std::nullopt;
        }
        if (f.index.empty()) {
            for (std::size_t i = 0; i < added; ++i) {
                f.index.insert(i);
            }
        }
        const auto [found, inserted] = f.index.insert(added);
        return inserted ? std::nullopt : std::optional<std::size_t>(*found);
    }

    static Members& members_of(Frame& f) {
        return static_cast<Members&>(f.node->get_ref<Json::object_t&>());
    }

    bool within_limit(std::size_t count) {
        if (count > m_max_members) {
            return refuse(
                fmt::format("more than {} members in one object or array", m_max_members));
        }
        return true;
    }

    bool refuse(std::string text) {
        m_refusal = std::move(text);
        return false;
    }

    // Places a finished value into the current container and returns where it now lives.
    Json* place(Json v, std::string& element) {
        if (m_stack.empty()) {
            m_root = std::move(v);
            return &m_root;
        }
        Frame& f = m_stack.back();
        if (f.node->is_array()) {
            element = std::to_string(f.next_index++);
            f.node->push_back(std::move(v));
            return &f.node->back();
        }
        auto& [name, slot] = members_of(f)[f.pending];
        element = name;
        slot = std::move(v);
        return &slot;
    }

    bool put(Json v) {
        std::string ignored;
        place(std::move(v), ignored);
        return m_stack.empty() || !m_stack.back().node->is_array() ||
               within_limit(m_stack.back().node->size());
    }

    bool open(Json container) {
        if (m_stack.size() >= kMaxDepth) {
            return refuse("recursion limit exceeded");
        }
        const bool is_object = container.is_object();
        std::string element;
        const bool in_array = !m_stack.empty() && m_stack.back().node->is_array();
        Json* node = place(std::move(container), element);
        if (in_array && !within_limit(m_stack.back().node->size())) {
            return false;
        }
        const Members* members =
            is_object ? &static_cast<const Members&>(node->get_ref<const Json::object_t&>())
                      : nullptr;
        m_stack.push_back(Frame{node, std::move(element),
                                MemberIndex(0, MemberHash{members}, MemberEq{members}), 0, 0,
                                false});
        if (is_object) {
            m_stack.back().later_wins = at_map();
        }
        return true;
    }

    bool close() {
        m_stack.pop_back();
        return true;
    }

    // Whether the object just opened (the top frame) is one of the declared maps.
    bool at_map() const {
        for (const JsonPath& p : m_maps) {
            if (p.size() + 1 != m_stack.size()) {
                continue;
            }
            bool same = true;
            for (std::size_t i = 0; i < p.size() && same; ++i) {
                same = p[i] == m_stack[i + 1].path_element;
            }
            if (same) {
                return true;
            }
        }
        return false;
    }

    static std::string describe(const nlohmann::detail::exception& ex) {
        // nlohmann prefixes every text with "[json.exception.parse_error.N] "; keep what follows.
        std::string text = ex.what();
        if (const auto cut = text.find("] ");
            text.starts_with("[json.") && cut != std::string::npos) {
            text.erase(0, cut + 2);
        }
        return text;
    }

    std::span<const JsonPath> m_maps;
    std::size_t m_max_members;
    Json m_root;
    std::vector<Frame> m_stack;
    std::optional<std::string> m_refusal;
    bool m_trailing = false;
};

// Line and column (1-based, in bytes) of the byte at `offset`, as the reader reports positions.
std::string position_of(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return fmt::format("line {} column {}", line, column);
}

bool is_json_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Offset of the first byte after the leading white space and the value starting at `pos`, for a
// text whose value the reader has accepted: nlohmann's own position points past the next token.
std::size_t end_of_value(std::string_view text, std::size_t pos) {
    std::size_t i = pos;
    const char c0 = i < text.size() ? text[i] : '\0';
    if (c0 == '{' || c0 == '[' || c0 == '"') {
        std::size_t depth = 0;
        bool in_string = false;
        for (; i < text.size(); ++i) {
            const char c = text[i];
            if (in_string) {
                if (c == '\\') {
                    ++i;
                } else if (c == '"') {
                    in_string = false;
                    if (depth == 0) {
                        ++i;
                        break;
                    }
                }
            } else if (c == '"') {
                in_string = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                ++i;
                break;
            }
        }
    } else if (c0 == 't' || c0 == 'n') {
        i += 4;
    } else if (c0 == 'f') {
        i += 5;
    } else {
        while (i < text.size() &&
               std::string_view("0123456789+-.eE").find(text[i]) != std::string_view::npos) {
            ++i;
        }
    }
    while (i < text.size() && is_json_space(text[i])) {
        ++i;
    }
    return std::min(i, text.size());
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    if (s.find_first_of(".eEn") == std::string::npos) {
        s += ".0";
    }
    return s;
}

// What a value is, in the words of the type errors ("invalid type: {}, expected {}").
std::string unexpected_text(const Json& v) {
    switch (v.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", float_text(v.get<double>()));
    case Json::value_t::string:
        return fmt::format("string {}", json_compact(v));
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    default:
        return "byte array";
    }
}

std::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
    return std::unexpected(
        fmt::format("invalid type: {}, expected {}", unexpected_text(v), expected));
}

std::unexpected<std::string> invalid_value(const Json& v, std::string_view expected) {
    return std::unexpected(
        fmt::format("invalid value: {}, expected {}", unexpected_text(v), expected));
}

template <typename U>
std::expected<U, std::string> json_unsigned(const Json& v, std::string_view name) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::numeric_limits<U>::max()) {
            return invalid_value(v, name);
        }
        return static_cast<U>(u);
    }
    if (v.is_number_integer()) {
        // nlohmann stores non-negative literals as unsigned, so a signed one here is negative.
        const auto i = v.get<std::int64_t>();
        if (i < 0) {
            return invalid_value(v, name);
        }
        return json_unsigned<U>(Json(static_cast<std::uint64_t>(i)), name);
    }
    return invalid_type(v, name);
}

} // namespace

std::expected<Json, std::string>
parse_json_strict(std::string_view text, std::span<const JsonPath> maps, std::size_t max_members) {
    // nlohmann would skip a byte-order mark; it is not JSON white space, so it is refused here.
    std::size_t first = 0;
    while (first < text.size() && is_json_space(text[first])) {
        ++first;
    }
    if (first < text.size() && static_cast<unsigned char>(text[first]) == 0xEF) {
        return std::unexpected("expected value at " + position_of(text, first));
    }
    StrictBuilder builder(maps, max_members);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder,
                             nlohmann::detail::input_format_t::json, true);
    } catch (const std::exception& ex) {
        return std::unexpected(std::string(ex.what()));
    }
    if (!ok) {
        std::string why = builder.refusal().value_or("invalid JSON");
        if (builder.trailing()) {
            why = "trailing characters at " + position_of(text, end_of_value(text, first));
        }
        return std::unexpected(std::move(why));
    }
    return builder.take();
}

std::expected<std::int64_t, std::string> json_i64(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return invalid_value(v, "i64");
        }
        return static_cast<std::int64_t>(u);
    }
    return invalid_type(v, "i64");
}

std::expected<std::uint64_t, std::string> json_u64(const Json& v) {
    return json_unsigned<std::uint64_t>(v, "u64");
}
std::expected<std::uint32_t, std::string> json_u32(const Json& v) {
    return json_unsigned<std::uint32_t>(v, "u32");
}
std::expected<std::uint8_t, std::string> json_u8(const Json& v) {
    return json_unsigned<std::uint8_t>(v, "u8");
}

std::expected<std::string, std::string> json_string(const Json& v) {
    if (!v.is_string()) {
        return invalid_type(v, "a string");
    }
    return v.get<std::string>();
}

std::expected<bool, std::string> json_bool(const Json& v) {
    if (!v.is_boolean()) {
        return invalid_type(v, "a boolean");
    }
    return v.get<bool>();
}

std::string json_value_description(const Json& v) {
    return unexpected_text(v);
}

std::expected<const Json*, std::string> json_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) {
        return invalid_type(obj, "a map");
    }
    const auto it = obj.find(std::string(key));
    if (it == obj.end()) {
        return std::unexpected(fmt::format("missing field `{}`", key));
    }
    return &*it;
}

const Json* json_optional_member(const Json& obj, std::string_view key) {
    if (!obj.is_object()) {
        return nullptr;
    }
    const auto it = obj.find(std::string(key));
    if (it == obj.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

void json_append_member(Json& object, std::string name, Json value) {
    auto& members = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
    members.emplace_back(std::move(name), std::move(value));
}

namespace {

std::string library_compact(const Json& v) {
    return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Printable ASCII but the quote and the backslash: written as it is. Anything else (escapes,
// UTF-8 to check) goes through the library's serializer.
bool needs_no_escape(const std::string& s) {
    return std::ranges::all_of(s, [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
    });
}

void append_string(const std::string& s, std::string& out) {
    if (needs_no_escape(s)) {
        out += '"';
        out += s;
        out += '"';
    } else {
        out += library_compact(Json(s));
    }
}

template <typename Int> void append_integer(Int value, std::string& out) {
    char digits[24];
    const auto end = std::to_chars(std::begin(digits), std::end(digits), value).ptr;
    out.append(digits, end);
}

// The library's compact form, byte for byte, without its per-byte UTF-8 walk over every string:
// a listing reply of 20,000 rows spent most of its writing there.
void append_compact(const Json& v, std::string& out) {
    switch (v.type()) {
    case Json::value_t::object: {
        out += '{';
        bool first = true;
        for (const auto& [key, value] : v.get_ref<const Json::object_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_string(key, out);
            out += ':';
            append_compact(value, out);
        }
        out += '}';
        return;
    }
    case Json::value_t::array: {
        out += '[';
        bool first = true;
        for (const Json& item : v.get_ref<const Json::array_t&>()) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_compact(item, out);
        }
        out += ']';
        return;
    }
    case Json::value_t::string:
        append_string(v.get_ref<const std::string&>(), out);
        return;
    case Json::value_t::number_integer:
        append_integer(v.get<std::int64_t>(), out);
        return;
    case Json::value_t::number_unsigned:
        append_integer(v.get<std::uint64_t>(), out);
        return;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::null:
        out += "null";
        return;
    default: // floating point, binary, discarded
        out += library_compact(v);
        return;
    }
}

} // namespace

std::string json_compact(const Json& v) {
    std::string out;
    append_compact(v, out);
    return out;
}

std::string json_pretty(const Json& v) {
    return v.dump(2, ' ', false, Json::error_handler_t::replace);
}

} // namespace varnholt::util
