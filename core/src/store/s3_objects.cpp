// The program-level single-object operations, with the program's own retry rule for puts and
// gets on top of the client's.
#include <algorithm>

#include "runtime/retry.h"
#include "store/s3_client.h"
#include "store/s3_xml.h"
#include "store/sigv4.h"
#include "util/diag.h"
#include "util/try.h"

namespace varnholt::store {

namespace {

// The program's own retry rule of puts and gets, on top of the client's.
template <typename T, typename Attempt, typename Final>
std::expected<T, S3Error> with_retry(const S3Client& c, std::uint32_t max_attempts,
                                     Attempt&& attempt, Final&& final_answer) {
    const S3Timing& timing = c.settings().timing;
    const std::uint32_t m = std::max<std::uint32_t>(max_attempts, 1);
    bool unanswered = false;
    const auto failed = [&](S3Error e, const S3Failure& last) {
        e.unanswered = unanswered;
        e.oversized = last.kind == S3Failure::Kind::TooLarge;
        return std::unexpected(std::move(e));
    };
    for (std::uint32_t n = 1;; ++n) {
        std::expected<T, S3Failure> result = attempt();
        if (result) {
            return std::move(*result);
        }
        unanswered = unanswered || result.error().unanswered;
        if (std::optional<S3Error> final_error = final_answer(result.error())) {
            return failed(std::move(*final_error), result.error());
        }
        std::string message = map_s3_error(result.error());
        if (n >= m || final_failure(result.error())) {
            return failed(S3Error::operation_failed(std::move(message)), result.error());
        }
        runtime::pause_for(timing.sleep, runtime::Backoff{timing.program_backoff_base}.after(n));
        if (n + 1 == m) {
            util::diagf("S3 retry {}/{}: {}", n, m, message);
        }
    }
}

bool answered(const S3Failure& f, long status) {
    return f.kind == S3Failure::Kind::Service && f.status == status;
}

} // namespace

namespace {

// One put with the program's retries; before_attempt readies the request's body for each try.
// A refused condition is final at once, and so is one the store does not implement: Unsupported
// when the caller has a way without it, else OperationFailed with its message.
std::expected<ConditionalAnswer, S3Error>
put_with_retry(const S3Client& c, const std::string& key, const Precondition& condition,
               bool unsupported_is_final, const std::function<void(S3Request&)>& before_attempt,
               std::string* etag = nullptr) {
    S3Request request;
    request.method = S3Method::Put;
    request.key = key;
    if (condition.kind == Precondition::Kind::Absent) {
        request.headers.emplace_back("If-None-Match", "*");
    } else if (condition.kind == Precondition::Kind::Matches) {
        request.headers.emplace_back("If-Match", condition.etag);
    }
    std::optional<ConditionalAnswer> answer;
    auto result = with_retry<bool>(
        c, c.settings().timing.program_max_attempts,
        [&]() -> std::expected<bool, S3Failure> {
            before_attempt(request);
            auto stored = VARNHOLT_TRY(c.send(request));
            if (etag != nullptr) {
                *etag = stored.etag();
            }
            return true;
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            // Under If-Match a missing object fails the condition as a changed one does.
            if (answered(f, 412) || (condition.kind == Precondition::Kind::Matches &&
                                     answered(f, 404) && f.code != "NoSuchBucket")) {
                answer = ConditionalAnswer::Refused;
                return S3Error::conflict();
            }
            if (not_implemented(f)) {
                if (!unsupported_is_final ||
                    (c.conditions_trusted() && !condition.own_way_without)) {
                    return S3Error::operation_failed(map_s3_error(f));
                }
                answer = ConditionalAnswer::Unsupported;
                return S3Error::conflict();
            }
            // A body that cannot be made again fails every further attempt alike.
            if (f.kind == S3Failure::Kind::Local) {
                return S3Error::operation_failed(f.detail);
            }
            return std::nullopt;
        });
    if (result) {
        return ConditionalAnswer::Done;
    }
    if (answer) {
        return *answer;
    }
    return std::unexpected(std::move(result.error()));
}

std::expected<void, S3Error> plain_or_create_only(std::expected<ConditionalAnswer, S3Error> r) {
    if (!r) {
        return std::unexpected(std::move(r.error()));
    }
    if (*r != ConditionalAnswer::Done) {
        return std::unexpected(S3Error::conflict());
    }
    return {};
}

Precondition create_only_condition(bool create_only) {
    return create_only ? Precondition::absent() : Precondition{};
}

} // namespace

std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key,
                                        const Bytes& body, bool create_only) {
    return plain_or_create_only(put_with_retry(c, key, create_only_condition(create_only), false,
                                               [&](S3Request& request) { request.body = &body; }));
}

std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key, BodySource& body,
                                        const std::string& payload_hash, bool create_only) {
    return plain_or_create_only(
        put_with_retry(c, key, create_only_condition(create_only), false, [&](S3Request& request) {
            request.body_source = &body;
            request.payload_hash = payload_hash;
        }));
}

std::expected<ConditionalAnswer, S3Error> put_object_if(const S3Client& c, const std::string& key,
                                                        const Bytes& body,
                                                        const Precondition& condition,
                                                        std::string* etag, const SendGate* gate) {
    return put_with_retry(
        c, key, condition, true,
        [&](S3Request& request) {
            request.body = &body;
            request.gate = gate;
        },
        etag);
}

std::expected<ConditionalAnswer, S3Error>
put_object_if(const S3Client& c, const std::string& key,
              const std::function<const Bytes&()>& body_for_attempt,
              const Precondition& condition) {
    return put_with_retry(c, key, condition, true,
                          [&](S3Request& request) { request.body = &body_for_attempt(); });
}

std::expected<ConditionalAnswer, S3Error> put_object_if(const S3Client& c, const std::string& key,
                                                        BodySource& body,
                                                        const std::string& payload_hash,
                                                        const Precondition& condition) {
    return put_with_retry(c, key, condition, true, [&](S3Request& request) {
        request.body_source = &body;
        request.payload_hash = payload_hash;
    });
}

namespace {

// One get with the program's retries; take(response) keeps what an attempt brought.
template <typename T, typename Take>
std::expected<T, S3Error> get_with_retry(const S3Client& c, const std::string& key,
                                         std::uint64_t max_bytes, std::uint32_t max_attempts,
                                         BodySink* sink, Take&& take) {
    S3Request request;
    request.method = S3Method::Get;
    request.key = key;
    request.max_body = max_bytes;
    request.body_sink = sink;
    return with_retry<T>(
        c, max_attempts != 0 ? max_attempts : c.settings().timing.program_max_attempts,
        [&]() -> std::expected<T, S3Failure> {
            auto r = VARNHOLT_TRY(c.send(request));
            return take(r);
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            if (answered(f, 404)) {
                return S3Error::not_found(key);
            }
            // The sink has refused the body; another attempt would meet the same refusal.
            if (f.kind == S3Failure::Kind::Local) {
                return S3Error::operation_failed(f.detail);
            }
            return std::nullopt;
        });
}

} // namespace

std::expected<Bytes, S3Error> get_object(const S3Client& c, const std::string& key,
                                         std::uint64_t max_bytes, std::uint32_t max_attempts) {
    return get_with_retry<Bytes>(c, key, max_bytes, max_attempts, nullptr,
                                 [](S3Response& r) { return std::move(r.body); });
}

std::expected<void, S3Error> get_object(const S3Client& c, const std::string& key, BodySink& sink,
                                        std::uint64_t max_bytes, std::uint32_t max_attempts,
                                        std::string* etag) {
    VARNHOLT_TRY(get_with_retry<bool>(c, key, max_bytes, max_attempts, &sink, [&](S3Response& r) {
        if (etag != nullptr) {
            *etag = r.etag();
        }
        return true;
    }));
    return {};
}

std::expected<FetchedObject, S3Error> get_object_tagged(const S3Client& c, const std::string& key,
                                                        std::uint64_t max_bytes,
                                                        std::uint32_t max_attempts) {
    return get_with_retry<FetchedObject>(c, key, max_bytes, max_attempts, nullptr,
                                         [](S3Response& r) {
                                             return FetchedObject{std::move(r.body), r.etag()};
                                         });
}

namespace {

// One CopyObject with the program's retries (a copy is the same copy again). Refused: the source
// is gone or no longer carries the ETag asked for.
std::expected<ConditionalAnswer, S3Error>
copy_with_retry(const S3Client& c, const std::string& source, const std::string* source_etag,
                const std::string& key, const SendGate* gate, std::string* etag) {
    S3Request request;
    request.method = S3Method::Put;
    request.key = key;
    request.gate = gate;
    request.headers.emplace_back("x-amz-copy-source", object_path(c.bucket(), source));
    if (source_etag != nullptr) {
        request.headers.emplace_back("x-amz-copy-source-if-match", *source_etag);
    }
    bool refused = false;
    auto copied = with_retry<bool>(
        c, c.settings().timing.program_max_attempts,
        [&]() -> std::expected<bool, S3Failure> {
            auto r = VARNHOLT_TRY(c.send(request));
            // The service may fail a copy after it has sent 200 and only say so in the body.
            if (auto error = parse_s3_error_body(r.body)) {
                S3Failure f;
                f.status = 500;
                f.code = std::move(error->code);
                f.message = std::move(error->message);
                return std::unexpected(std::move(f));
            }
            if (etag != nullptr) {
                *etag = parse_copy_result_etag(r.body).value_or(std::string());
            }
            return true;
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            if (answered(f, 404)) {
                refused = source_etag != nullptr;
                return S3Error::not_found(source);
            }
            if (source_etag != nullptr && answered(f, 412)) {
                refused = true;
                return S3Error::conflict();
            }
            if (f.kind == S3Failure::Kind::Local) {
                return S3Error::operation_failed(f.detail);
            }
            return std::nullopt;
        });
    if (copied) {
        return ConditionalAnswer::Done;
    }
    if (refused) {
        return ConditionalAnswer::Refused;
    }
    return std::unexpected(std::move(copied.error()));
}

} // namespace

std::expected<void, S3Error> copy_object(const S3Client& c, const std::string& source,
                                         const std::string& key) {
    VARNHOLT_TRY(copy_with_retry(c, source, nullptr, key, nullptr, nullptr));
    return {};
}

std::expected<ConditionalAnswer, S3Error>
copy_object_if(const S3Client& c, const std::string& source, const std::string& source_etag,
               const std::string& key, const SendGate* gate, std::string* etag) {
    return copy_with_retry(c, source, &source_etag, key, gate, etag);
}

std::expected<std::optional<std::string>, S3Error> head_object_etag(const S3Client& c,
                                                                    const std::string& key) {
    S3Request request;
    request.method = S3Method::Head;
    request.key = key;
    auto r = c.send(request);
    if (r) {
        return r->etag();
    }
    if (answered(r.error(), 404)) {
        return std::nullopt;
    }
    return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
}

std::expected<bool, S3Error> head_object(const S3Client& c, const std::string& key) {
    auto etag = VARNHOLT_TRY(head_object_etag(c, key));
    return etag.has_value();
}

std::expected<void, S3Error> delete_object(const S3Client& c, const std::string& key) {
    S3Request request;
    request.method = S3Method::Delete;
    request.key = key;
    if (auto r = c.send(request); !r) {
        return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
    }
    return {};
}

std::expected<ConditionalAnswer, S3Error>
delete_object_if(const S3Client& c, const std::string& key, const std::string& etag) {
    S3Request request;
    request.method = S3Method::Delete;
    request.key = key;
    request.headers.emplace_back("If-Match", etag);
    auto r = c.send(request);
    if (r || answered(r.error(), 404)) {
        return ConditionalAnswer::Done;
    }
    if (answered(r.error(), 412)) {
        return ConditionalAnswer::Refused;
    }
    if (not_implemented(r.error()) && !c.conditions_trusted()) {
        return ConditionalAnswer::Unsupported;
    }
    return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
}

std::expected<ConditionalAnswer, S3Error>
delete_object_as_read(const S3Client& c, const std::string& key, const std::string& etag) {
    if (!etag.empty()) {
        auto conditional = delete_object_if(c, key, etag);
        if (!conditional || *conditional != ConditionalAnswer::Unsupported) {
            return conditional;
        }
    }
    VARNHOLT_TRY(delete_object(c, key));
    return ConditionalAnswer::Done;
}

} // namespace varnholt::store
