// Key listing, the 200-line text append and the connection probe, built on the client.
#include <algorithm>
#include <chrono>
#include <iterator>
#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "store/layout.h"
#include "store/s3_client.h"
#include "store/s3_xml.h"
#include "util/try.h"
#include "util/utf8.h"

namespace varnholt::store {

namespace {

constexpr std::size_t kMaxLines = 200;

// The text with its last kMaxLines lines only, when it has more; lines lose a "\r" before "\n".
// The text always ends with "\n" here, so each "\n" ends one line.
std::string keep_last_lines(std::string text) {
    std::size_t lines = 0;
    for (char c : text) {
        lines += c == '\n' ? 1 : 0;
    }
    if (lines <= kMaxLines) {
        return text;
    }
    std::size_t skip = lines - kMaxLines;
    std::size_t start = 0;
    while (skip > 0) {
        start = text.find('\n', start) + 1;
        --skip;
    }
    std::string out;
    out.reserve(text.size() - start);
    for (std::size_t pos = start; pos < text.size();) {
        const std::size_t end = text.find('\n', pos);
        std::string_view line(text.data() + pos, end - pos);
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        out += line;
        out += '\n';
        pos = end + 1;
    }
    return out;
}

} // namespace

std::expected<ListPage, S3Failure> list_objects_page(const S3Client& c, const std::string& prefix,
                                                     const std::optional<std::string>& token,
                                                     std::uint32_t max_keys, std::uint64_t budget) {
    S3Request request;
    request.method = S3Method::Get;
    request.query.emplace_back("list-type", "2");
    if (!prefix.empty()) {
        request.query.emplace_back("prefix", prefix);
    }
    if (token) {
        request.query.emplace_back("continuation-token", *token);
    }
    if (max_keys != 0) {
        request.query.emplace_back("max-keys", std::to_string(max_keys));
    }
    request.max_body = kListPageMaxBytes;
    auto response = VARNHOLT_TRY(c.send(request));
    // The page's own text is held while its objects are made: the bound counts it too.
    const std::uint64_t body = text_heap_bytes(response.body);
    auto page = parse_list_page(response.body, budget > body ? budget - body : 0);
    if (!page) {
        S3Failure f;
        f.kind = S3Failure::Kind::Unreadable;
        f.detail = std::move(page.error());
        return std::unexpected(std::move(f));
    }
    return std::move(*page);
}

std::expected<std::vector<ListedObject>, S3Error> list_object_keys(const S3Client& c,
                                                                   const std::string& prefix) {
    const S3Timing& limits = c.settings().timing;
    const auto started = std::chrono::steady_clock::now();
    std::vector<ListedObject> all;
    std::optional<std::string> token;
    std::unordered_set<std::string> tokens_seen;
    // Counted as each page is read: one page of a hostile store can hold 250,000 tiny keys.
    std::uint64_t spent = 0;
    const std::size_t most_objects = limits.max_list_bytes / listed_object_cost(ListedObject{});
    const auto too_large = [&] {
        return S3Error::operation_failed(fmt::format(
            "Listing larger than expected (over {} bytes in memory)", limits.max_list_bytes));
    };
    for (std::uint32_t pages = 1;; ++pages) {
        if (spent >= limits.max_list_bytes) {
            return std::unexpected(too_large());
        }
        auto page = list_objects_page(c, prefix, token, 0, limits.max_list_bytes - spent);
        if (!page) {
            return std::unexpected(S3Error::operation_failed(map_s3_error(page.error())));
        }
        if (page->over_budget) {
            return std::unexpected(too_large());
        }
        for (const ListedObject& o : page->objects) {
            spent += listed_object_cost(o);
        }
        if (all.empty()) {
            all = std::move(page->objects); // no second list of the same objects
        } else {
            // Room for no more objects than the bound can hold: doubling past it would take
            // the list's own share of memory far beyond what was counted.
            const std::size_t wanted = all.size() + page->objects.size();
            if (wanted > all.capacity()) {
                all.reserve(std::min(std::max(2 * all.capacity(), wanted), most_objects));
            }
            std::move(page->objects.begin(), page->objects.end(), std::back_inserter(all));
        }
        if (!page->truncated || !page->next_token || page->next_token->empty()) {
            return all;
        }
        // A store that always has another page would keep this loop, and its memory, growing;
        // what it gave so far is no listing of the prefix, so none is returned.
        std::string refusal;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        // Kept to tell a token that comes back, so counted too: a token can be as long as a page.
        spent += page->next_token->size() + 32;
        if (!tokens_seen.insert(*page->next_token).second) {
            refusal = "Listing does not end (a page token came back a second time)";
        } else if (pages >= limits.max_list_pages) {
            refusal = fmt::format("Listing longer than expected (over {} pages)", pages);
        } else if (took >= limits.max_list_time) {
            refusal = fmt::format("Listing slower than expected (over {:g} seconds)",
                                  std::chrono::duration<double>(limits.max_list_time).count());
        }
        if (!refusal.empty()) {
            return std::unexpected(S3Error::operation_failed(std::move(refusal)));
        }
        token = std::move(page->next_token);
    }
}

std::expected<void, S3Error> append_object_line(const S3Client& c, const std::string& key,
                                                const std::string& line) {
    std::string text;
    if (auto current = get_object(c, key, kHistoryObjectMaxBytes)) {
        if (auto valid = util::validate_utf8(*current); !valid) {
            return std::unexpected(S3Error::operation_failed(valid.error().message()));
        }
        text = std::move(*current);
    } else if (current.error().kind != S3Error::Kind::NotFound) {
        return std::unexpected(std::move(current.error()));
    }
    text += line;
    text += '\n';
    return put_object(c, key, keep_last_lines(std::move(text)), false);
}

std::expected<void, S3Error> probe_connection(const S3Client& c) {
    // Held to the listing's memory bound: a store may ignore max-keys.
    if (auto listed = list_objects_page(c, "", std::nullopt, 1, c.settings().timing.max_list_bytes);
        !listed) {
        return std::unexpected(S3Error::operation_failed(map_s3_error(listed.error())));
    }
    if (auto put = put_object(c, kProbeKey, "ok", false); !put) {
        if (put.error().kind == S3Error::Kind::OperationFailed) {
            return std::unexpected(S3Error::operation_failed(
                fmt::format("Bucket is readable but not writable. Check your IAM permissions. ({})",
                            put.error().text)));
        }
        return std::unexpected(std::move(put.error()));
    }
    (void)delete_object(c, kProbeKey);
    return {};
}

} // namespace varnholt::store
