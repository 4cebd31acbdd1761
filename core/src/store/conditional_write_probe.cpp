#include "store/conditional_write_probe.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <sodium.h>

#include "store/layout.h"
#include "store/sigv4.h"
#include "util/hex.h"

namespace varnholt::store {

namespace {

enum class Answer { Stored, Refused, NotImplemented, Failed };

// An ETag that no stored version carries: what a save holds when another one came in between.
constexpr const char* kStaleEtag = "\"00000000000000000000000000000000\"";

// Two probes at once (two test buttons, two members setting up) must not judge each other's
// writes: each run has objects of its own.
std::string run_key() {
    std::array<std::uint8_t, 8> random{};
    randombytes_buf(random.data(), random.size());
    return std::string(kProbeKey) + "-" + util::to_hex(random);
}

} // namespace

std::expected<void, S3Error> probe_conditional_writes(const S3Client& c) {
    const Bytes body = "ok";
    const std::string key = run_key();
    const std::string copy_key = key + "-copy";
    std::string failure;
    // One client call each, without the program's own attempts: a service that does not
    // implement a condition answers 501 every time, and that answer is already the result.
    const auto send = [&](const S3Request& request) {
        auto sent = c.send(request);
        if (sent) {
            return Answer::Stored;
        }
        const S3Failure& f = sent.error();
        if (f.kind == S3Failure::Kind::Service && not_implemented(f)) {
            return Answer::NotImplemented;
        }
        if (f.kind == S3Failure::Kind::Service &&
            (f.status == 412 || (f.status == 404 && f.code == "NoSuchKey"))) {
            return Answer::Refused;
        }
        failure = map_s3_error(f);
        return Answer::Failed;
    };
    const auto write = [&](std::vector<std::pair<std::string, std::string>> condition) {
        S3Request request;
        request.method = S3Method::Put;
        request.key = key;
        request.headers = std::move(condition);
        request.body = &body;
        return send(request);
    };
    const auto copy_if_stale = [&] {
        S3Request request;
        request.method = S3Method::Put;
        request.key = copy_key;
        request.headers.emplace_back("x-amz-copy-source", object_path(c.bucket(), key));
        request.headers.emplace_back("x-amz-copy-source-if-match", kStaleEtag);
        return send(request);
    };
    const auto refused = [](const char* text) {
        return std::unexpected(S3Error::operation_failed(text));
    };

    // Every condition the program relies on must be refused when it does not hold: a store
    // that does not implement one (501) offers no more than one that ignores it.
    std::expected<void, S3Error> result;
    Answer answer = write({{"If-None-Match", "*"}});
    if (answer == Answer::NotImplemented) {
        result = refused(kIgnoresCreateOnlyText);
    } else if (answer == Answer::Refused) {
        // A fresh key holds nothing a create-only write could meet.
        result = refused("the store refused a create-only write of a new object");
    } else if (answer == Answer::Stored) {
        answer = write({{"If-Match", kStaleEtag}});
        if (answer == Answer::Stored || answer == Answer::NotImplemented) {
            result = refused(kIgnoresIfMatchText);
        } else if (answer == Answer::Refused) {
            answer = write({{"If-None-Match", "*"}});
            if (answer == Answer::Stored || answer == Answer::NotImplemented) {
                result = refused(kIgnoresCreateOnlyText);
            } else if (answer == Answer::Refused) {
                answer = copy_if_stale();
                if (answer == Answer::Stored || answer == Answer::NotImplemented) {
                    result = refused(kIgnoresCopyConditionText);
                }
            }
        }
    }
    if (answer == Answer::Failed && result) {
        result = std::unexpected(S3Error::operation_failed(failure));
    }
    // Also after a failed write: it may have been stored although its answer was lost.
    (void)delete_object(c, key);
    (void)delete_object(c, copy_key);
    return result;
}

} // namespace varnholt::store
