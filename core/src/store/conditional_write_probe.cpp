#include "store/conditional_write_probe.h"

#include <string>
#include <utility>
#include <vector>

#include "store/layout.h"

namespace varnholt::store {

namespace {

enum class Answer { Stored, Refused, Failed };

// An ETag that no stored version carries: what a save holds when another one came in between.
constexpr const char* kStaleEtag = "\"00000000000000000000000000000000\"";

} // namespace

std::expected<void, S3Error> probe_conditional_writes(const S3Client& c) {
    const Bytes body = "ok";
    std::string failure;
    // One client call each, without the program's own attempts: a service that does not
    // implement a condition answers 501 every time, and that answer is already the result.
    const auto write = [&](std::vector<std::pair<std::string, std::string>> condition) {
        S3Request request;
        request.method = S3Method::Put;
        request.key = kProbeKey;
        request.headers = std::move(condition);
        request.body = &body;
        auto sent = c.send(request);
        if (sent) {
            return Answer::Stored;
        }
        const S3Failure& f = sent.error();
        if (f.kind == S3Failure::Kind::Service &&
            (f.status == 412 || not_implemented(f) || (f.status == 404 && f.code == "NoSuchKey"))) {
            return Answer::Refused;
        }
        failure = map_s3_error(f);
        return Answer::Failed;
    };
    const auto create_only = [&] { return write({{"If-None-Match", "*"}}); };
    const auto stored_anyway = [](const char* text) {
        return std::unexpected(S3Error::operation_failed(text));
    };

    std::expected<void, S3Error> result;
    Answer answer = create_only();
    const bool created = answer == Answer::Stored;
    if (answer == Answer::Refused) {
        // A stale If-Match needs an object to be stale against.
        answer = write({});
    }
    if (answer == Answer::Stored) {
        answer = write({{"If-Match", kStaleEtag}});
        if (answer == Answer::Stored) {
            result = stored_anyway(kIgnoresIfMatchText);
        } else if (answer == Answer::Refused && created) {
            answer = create_only();
            if (answer == Answer::Stored) {
                result = stored_anyway(kIgnoresCreateOnlyText);
            }
        }
    }
    if (answer == Answer::Failed) {
        result = std::unexpected(S3Error::operation_failed(failure));
    }
    // Also after a failed write: it may have been stored although its answer was lost.
    (void)delete_object(c, kProbeKey);
    return result;
}

} // namespace varnholt::store
