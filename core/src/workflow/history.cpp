#include "workflow/history.h"

#include "store/layout.h"
#include "util/try.h"
#include "util/utf8.h"
#include "workflow/object_keys.h"

namespace varnholt::workflow {

std::expected<std::vector<store::LockHistoryEntry>, store::AppError>
read_file_history(const store::S3Client& client, std::string_view file_id) {
    // The id becomes part of a key: "../x" would name another object on a server that collapses
    // dot segments.
    VARNHOLT_TRY(checked_file_id(file_id));
    std::vector<store::LockHistoryEntry> entries;
    auto bytes = store::get_object(client, store::history_object_key(file_id),
                                   store::kHistoryObjectMaxBytes);
    if (!bytes) {
        if (bytes.error().kind == store::S3Error::Kind::NotFound) {
            return entries; // never locked, or deleted with its file
        }
        return std::unexpected(store::AppError(std::move(bytes.error())));
    }
    auto text = util::validate_utf8(*bytes);
    if (!text) {
        return std::unexpected(store::AppError::other(text.error().message()));
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = util::trim_unicode(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (line.empty()) {
            continue;
        }
        // A line another version or a broken write left behind must not hide the others.
        if (auto entry = store::read_history_entry(line)) {
            entries.push_back(std::move(*entry));
        }
    }
    return entries;
}

} // namespace varnholt::workflow
