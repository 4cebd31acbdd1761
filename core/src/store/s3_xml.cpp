/*
 * Reads the XML bodies that S3 answers with, through expat: an error body's code and message, a
 * copy's resulting ETag, and one page of a bucket listing. XmlWalker turns expat's events into a
 * stack of local element names plus one text buffer per depth. Each parser supplies callbacks that
 * act only on exact paths. An exception thrown inside a callback is held while expat's C frames
 * unwind, and is rethrown once parsing returns. The listing parser stops keeping entries once
 * their summed listed_object_cost would pass the caller's budget, but it still reads the rest of
 * the page.
 */
#include "store/s3_xml.h"

#include <charconv>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <expat.h>
#include <fmt/format.h>

#include "util/c_callback.h"
#include "util/try.h"

namespace varnholt::store {

namespace {

// Walks a document as a stack of local element names (namespaces stripped) and hands each
// element's text to on_end, in a buffer the walker reuses: what is kept of it is copied.
class XmlWalker {
  public:
    using EndFn = std::function<void(const std::vector<std::string>& path, std::string& text)>;
    using StartFn = std::function<void(const std::vector<std::string>& path)>;

    XmlWalker(StartFn on_start, EndFn on_end)
        : m_on_start(std::move(on_start)), m_on_end(std::move(on_end)) {}

    // Fails with the reader's text and position. A text that is not `complete` (cut off) may end
    // anywhere; what it holds up to there must be well-formed.
    std::expected<void, std::string> parse(std::string_view xml, bool complete = true) {
        // The namespace-aware parser joins a namespace to an element's name with '\x01'. on_start
        // keeps only what follows the last one, so "ns\x01Key" becomes "Key".
        std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(
            XML_ParserCreateNS(nullptr, '\x01'), &XML_ParserFree);
        if (!parser) {
            return std::unexpected("out of memory");
        }
        // This lets guarded stop the parse from inside a handler.
        m_parser = parser.get();
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &XmlWalker::start, &XmlWalker::end);
        XML_SetCharacterDataHandler(parser.get(), &XmlWalker::chars);
        const XML_Status status = XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()),
                                            complete ? XML_TRUE : XML_FALSE);
        m_parser = nullptr;
        // The C frames are gone: a handler's exception goes on as if thrown here.
        if (m_error) {
            // This is checked before the status, because a stopped parse also ends in failure; the
            // handler's own exception wins over a generic parse error.
            std::rethrow_exception(m_error);
        }
        if (status != XML_STATUS_OK) {
            return std::unexpected(fmt::format(
                "{} at line {}, column {}", XML_ErrorString(XML_GetErrorCode(parser.get())),
                XML_GetCurrentLineNumber(parser.get()), XML_GetCurrentColumnNumber(parser.get())));
        }
        return {};
    }

  private:
    // Each handler runs through guarded(), which stops the parser on a throw; expat may still
    // deliver an event or two after that, and those are dropped.
    template <typename F>
    static void guarded(void* self_ptr, const char* where, F&& body) noexcept {
        auto* self = static_cast<XmlWalker*>(self_ptr);
        if (self->m_error) {
            return;
        }
        util::c_callback(where, &self->m_error, [&] { body(*self); });
        if (self->m_error) {
            // XML_FALSE makes the stop final, not resumable.
            XML_StopParser(self->m_parser, XML_FALSE);
        }
    }
    static void start(void* self_ptr, const XML_Char* name, const XML_Char**) noexcept {
        guarded(self_ptr, "XML element start", [&](XmlWalker& self) { self.on_start(name); });
    }
    static void end(void* self_ptr, const XML_Char*) noexcept {
        guarded(self_ptr, "XML element end", [](XmlWalker& self) { self.on_end(); });
    }
    static void chars(void* self_ptr, const XML_Char* s, int len) noexcept {
        guarded(self_ptr, "XML text", [&](XmlWalker& self) { self.on_chars(s, len); });
    }

    void on_start(std::string_view name) {
        if (auto cut = name.rfind('\x01'); cut != std::string_view::npos) {
            name.remove_prefix(cut + 1);
        }
        m_path.emplace_back(name);
        // One buffer per depth, kept from element to element: a text that arrives in pieces
        // (an entity splits it) grows it once, not every text anew.
        if (m_text.size() < m_path.size()) {
            m_text.emplace_back();
        }
        // A reused buffer still holds the previous element's text at this depth, so it must start
        // empty.
        m_text[m_path.size() - 1].clear();
        if (m_on_start) {
            m_on_start(m_path);
        }
    }
    // The buffer is passed by non-const reference so a callback may move its text out; the next
    // start at this depth clears it anyway.
    void on_end() {
        m_on_end(m_path, m_text[m_path.size() - 1]);
        m_path.pop_back();
    }
    void on_chars(const XML_Char* s, int len) {
        // Text outside any element has no buffer and is dropped.
        if (!m_path.empty()) {
            m_text[m_path.size() - 1].append(s, static_cast<std::size_t>(len));
        }
    }

    StartFn m_on_start;
    EndFn m_on_end;
    std::vector<std::string> m_path;
    std::vector<std::string> m_text;
    XML_Parser m_parser = nullptr;
    std::exception_ptr m_error;
};

// This matches only the full path from the root: {Error, Code} does not match a Code nested
// deeper.
bool is_path(const std::vector<std::string>& path, std::initializer_list<std::string_view> want) {
    return path.size() == want.size() && std::equal(path.begin(), path.end(), want.begin());
}

} // namespace

std::optional<S3ErrorBody> parse_s3_error_body(std::string_view xml, bool complete) {
    S3ErrorBody body;
    bool is_error = false;
    XmlWalker walker(
        [&](const std::vector<std::string>& path) {
            if (path.size() == 1) {
                is_error = path[0] == "Error";
            }
        },
        [&](const std::vector<std::string>& path, std::string& text) {
            if (is_path(path, {"Error", "Code"})) {
                body.code = std::move(text);
            } else if (is_path(path, {"Error", "Message"})) {
                body.message = std::move(text);
            }
        });
    // An empty body, one that fails to parse, or one with another root gives nothing. A body cut
    // short (complete false) still yields what its well-formed start held.
    if (xml.empty() || !walker.parse(xml, complete) || !is_error) {
        return std::nullopt;
    }
    return body;
}

std::optional<std::string> parse_copy_result_etag(std::string_view xml) {
    std::optional<std::string> etag;
    XmlWalker walker(nullptr, [&](const std::vector<std::string>& path, std::string& text) {
        if (is_path(path, {"CopyObjectResult", "ETag"})) {
            etag = std::move(text);
        }
    });
    // The result is also nothing when no ETag sits directly under a CopyObjectResult root.
    if (xml.empty() || !walker.parse(xml)) {
        return std::nullopt;
    }
    return etag;
}

std::expected<ListPage, std::string> parse_list_page(std::string_view xml, std::uint64_t budget) {
    ListPage page;
    std::uint64_t spent = 0;
    bool root_ok = false;
    std::optional<std::string> key;
    std::optional<util::UtcTime> modified;
    std::string etag;
    std::optional<std::uint64_t> size;
    XmlWalker walker(
        [&](const std::vector<std::string>& path) {
            if (path.size() == 1) {
                root_ok = path[0] == "ListBucketResult";
            } else if (is_path(path, {"ListBucketResult", "Contents"})) {
                key.reset();
                modified.reset();
                etag.clear();
                size.reset();
            }
        },
        [&](const std::vector<std::string>& path, std::string& text) {
            if (is_path(path, {"ListBucketResult", "IsTruncated"})) {
                // Only the exact text "true" marks a page as truncated.
                page.truncated = text == "true";
            } else if (is_path(path, {"ListBucketResult", "NextContinuationToken"})) {
                page.next_token = std::move(text);
            } else if (is_path(path, {"ListBucketResult", "Contents", "Key"})) {
                key = std::string(text); // a copy of its own length, not the reading buffer
            } else if (is_path(path, {"ListBucketResult", "Contents", "LastModified"})) {
                if (auto t = util::parse_rfc3339(text)) {
                    // The time is kept to whole seconds; an unreadable time leaves modified empty.
                    modified = util::UtcTime{t->seconds, 0};
                }
            } else if (is_path(path, {"ListBucketResult", "Contents", "ETag"})) {
                etag = std::string(text);
            } else if (is_path(path, {"ListBucketResult", "Contents", "Size"})) {
                std::uint64_t bytes = 0;
                const char* end = text.data() + text.size();
                // Size is kept only when all its text is a number that fits: "12a" or an
                // overflowing value leaves it empty.
                if (auto [at, ec] = std::from_chars(text.data(), end, bytes);
                    ec == std::errc() && at == end) {
                    size = bytes;
                }
            } else if (is_path(path, {"ListBucketResult", "Contents"}) && key &&
                       !page.over_budget) {
                ListedObject o{std::move(*key), modified, std::move(etag), size};
                const std::uint64_t cost = listed_object_cost(o);
                // spent never exceeds budget, so the subtraction cannot wrap. Example: with budget
                // 100, spent 70 and cost 40, 40 > 30, so this entry and all later ones are
                // dropped, while IsTruncated and the token are still read.
                if (cost > budget - spent) {
                    page.over_budget = true;
                    return;
                }
                spent += cost;
                page.objects.push_back(std::move(o));
            }
        });
    VARNHOLT_TRY(walker.parse(xml));
    // This is checked after the walk: a well-formed document with another root is refused.
    if (!root_ok) {
        return std::unexpected("not a ListBucketResult document");
    }
    return page;
}

} // namespace varnholt::store
