#include "store/create_only_probe.h"

#include "store/layout.h"

namespace varnholt::store {

namespace {

enum class Answer { Stored, Refused, Failed };

} // namespace

std::expected<void, S3Error> probe_create_only(const S3Client& c) {
    const Bytes body = "ok";
    S3Request request;
    request.method = S3Method::Put;
    request.key = kProbeKey;
    request.headers = {{"If-None-Match", "*"}};
    request.body = &body;
    std::string failure;
    // One client call each, without the program's own attempts: a service that does not
    // implement the condition answers 501 every time, and that answer is already the result.
    const auto write = [&] {
        auto sent = c.send(request);
        if (sent) {
            return Answer::Stored;
        }
        const S3Failure& f = sent.error();
        if (f.kind == S3Failure::Kind::Service && (f.status == 412 || f.status == 501)) {
            return Answer::Refused;
        }
        failure = map_s3_error(f);
        return Answer::Failed;
    };

    std::expected<void, S3Error> result;
    Answer answer = write();
    if (answer == Answer::Stored) {
        answer = write();
        if (answer == Answer::Stored) {
            result = std::unexpected(S3Error::operation_failed(kIgnoresCreateOnlyText));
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
