/*
 * Implements reading an upload's source through SealedFile under the upload size cap, and picking
 * the workspace name from a path's last plain component.
 */
#include "upload/source_file.h"

#include "util/utf8.h"

namespace varnholt::upload {

std::expected<workflow::SealedFile, workflow::SourceFailure>
read_source_file(const session::Connection& connection, const std::string& path) {
    workflow::SealedFile::Options options;
    options.cap = kMaxUploadBytes;
    return workflow::SealedFile::read(path, connection.key(), connection.client(), options);
}

std::string upload_name(std::string_view path) {
    std::string_view last;
    std::size_t pos = 0;
    // Using <= runs one more turn after a trailing slash, giving an empty part that is passed
    // over: for "dir/." the parts are "dir" and ".", so last stays "dir".
    while (pos <= path.size()) {
        std::size_t slash = path.find('/', pos);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        const std::string_view part = path.substr(pos, slash - pos);
        if (!part.empty() && part != ".") {
            last = part;
        }
        pos = slash + 1;
    }
    // ".." is kept as last while walking and only turned into "unnamed" here, so "a/.." is
    // "unnamed", not "a".
    if (last.empty() || last == "..") {
        return "unnamed";
    }
    return util::utf8_lossy(last);
}

} // namespace varnholt::upload
