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
    // A limit of 0 still allows one attempt.
    const std::uint32_t m = std::max<std::uint32_t>(max_attempts, 1);
    // This flag is sticky over the whole loop: once any attempt went unanswered, the returned
    // error says so, even if a later attempt got an answer.
    bool unanswered = false;
    // Every error this helper returns goes through here; oversized reflects only the last failure.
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
        // The caller's rule is asked first, so a definite answer ends the loop without a pause,
        // even on the first attempt.
        if (std::optional<S3Error> final_error = final_answer(result.error())) {
            return failed(std::move(*final_error), result.error());
        }
        std::string message = map_s3_error(result.error());
        // Past the thread's deadline every further attempt would fail unsent.
        if (n >= m || final_failure(result.error()) || RequestDeadline::passed()) {
            return failed(S3Error::operation_failed(std::move(message)), result.error());
        }
        // The pause grows with n from program_backoff_base and is taken through timing.sleep,
        // which tests may replace.
        runtime::pause_for(timing.sleep, runtime::Backoff{timing.program_backoff_base}.after(n));
        // Only the attempt before the last is noted: with m = 3, a second failure logs "S3 retry
        // 2/3".
        if (n + 1 == m) {
            util::diagf("S3 retry {}/{}: {}", n, m, message);
        }
    }
}

// A timeout or connection failure never counts as a given status.
bool answered(const S3Failure& f, long status) {
    return f.kind == S3Failure::Kind::Service && f.status == status;
}

} // namespace

// A NotImplemented code is checked before the status, so a 412 carrying it reads as Unsupported.
// Without a condition, or for a failure that is not a service answer, the verdict is Other.
ConditionVerdict classify_condition_answer(const S3Failure& f, const Precondition& condition) {
    if (f.kind != S3Failure::Kind::Service || condition.kind == Precondition::Kind::None) {
        return ConditionVerdict::Other;
    }
    if (not_implemented(f)) {
        return ConditionVerdict::Unsupported;
    }
    // A 409 counts as refused only with the ConditionalRequestConflict code.
    if (f.status == 412 || f.status == 304 ||
        (f.status == 409 && f.code == "ConditionalRequestConflict")) {
        return ConditionVerdict::Refused;
    }
    // A missing bucket is no answer about the object.
    if (f.status == 404 && f.code != "NoSuchBucket") {
        return ConditionVerdict::Missing;
    }
    return ConditionVerdict::Other;
}

namespace {

// The one fallback policy: a request whose condition the store does not implement goes out
// without it only where its caller allows that and the client never saw a condition honoured.
bool plain_fallback_allowed(const S3Client& c, Fallback fallback) {
    return fallback == Fallback::PlainWhileUntrusted && !c.conditions_trusted();
}

// Absent makes the write succeed only where no object exists; Matches names the expected ETag, on
// the source object for a copy; None adds no header.
void add_condition_headers(S3Request& request, const Precondition& condition, bool on_source) {
    if (condition.kind == Precondition::Kind::Absent) {
        request.headers.emplace_back("If-None-Match", "*");
    } else if (condition.kind == Precondition::Kind::Matches && !condition.etag.empty()) {
        request.headers.emplace_back(on_source ? "x-amz-copy-source-if-match" : "If-Match",
                                     condition.etag);
    }
}

// A condition with nothing to compare against is no condition.
Precondition effective(const Precondition& condition) {
    // Without this, a Matches with an empty ETag would send no header, while a 412 or 404 would
    // still be read as an answer to it.
    if (condition.kind == Precondition::Kind::Matches && condition.etag.empty()) {
        return Precondition::none();
    }
    return condition;
}

// What a conditional request's failure ends in: a definite answer, or nothing (retry or fail).
std::optional<ConditionalAnswer> conditional_answer(const S3Failure& f,
                                                    const Precondition& condition,
                                                    ConditionalAnswer when_missing) {
    // when_missing says what a 404 means: puts and copies pass Refused, and a delete passes Done,
    // since the object is gone either way.
    switch (classify_condition_answer(f, condition)) {
    case ConditionVerdict::Refused:
        return ConditionalAnswer::Refused;
    case ConditionVerdict::Missing:
        return when_missing;
    case ConditionVerdict::Unsupported:
        return ConditionalAnswer::Unsupported;
    case ConditionVerdict::Other:
        break;
    }
    return std::nullopt;
}

// One put with the program's retries.
std::expected<PutResult, S3Error> put_once_conditioned(const S3Client& c, const PutArgs& args,
                                                       const Precondition& condition) {
    // The request is built once for every attempt; only the body fields are set again inside the
    // attempt.
    S3Request request;
    request.method = S3Method::Put;
    request.key = args.key;
    request.gate = args.gate;
    add_condition_headers(request, condition, false);
    // This is rewritten by each failed attempt's final_answer call, so after the loop it holds the
    // verdict of the last failure, or nothing when that verdict was Other.
    std::optional<ConditionalAnswer> answer;
    PutResult out;
    auto result = with_retry<bool>(
        c, c.settings().timing.program_max_attempts,
        [&]() -> std::expected<bool, S3Failure> {
            // The body is chosen anew per attempt: body_for_attempt is called again, so a retry
            // gets a body made afresh.
            if (args.body_for_attempt) {
                request.body = &args.body_for_attempt();
            } else if (args.body_source != nullptr) {
                request.body_source = args.body_source;
                request.payload_hash = args.payload_hash;
            } else {
                request.body = args.body;
            }
            // A failed send leaves the attempt with its S3Failure; a success records the ETag of
            // the stored object.
            auto stored = VARNHOLT_TRY(c.send(request));
            out.etag = stored.etag();
            return true;
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            answer = conditional_answer(f, condition, ConditionalAnswer::Refused);
            // On a client that has seen conditions honoured, Unsupported is taken as this request
            // failing, unless the caller wants the answer back (CallersWay).
            if (answer == ConditionalAnswer::Unsupported && c.conditions_trusted() &&
                args.fallback != Fallback::CallersWay) {
                answer.reset(); // a store that honoured conditions: this one request failed
                return S3Error::operation_failed(map_s3_error(f));
            }
            if (answer) {
                return S3Error::conflict();
            }
            // A body that cannot be made again fails every further attempt alike.
            if (f.kind == S3Failure::Kind::Local) {
                return S3Error::operation_failed(f.detail);
            }
            // There is no verdict here: with_retry's attempt limit, final failures and the
            // deadline decide.
            return std::nullopt;
        });
    if (result) {
        return out;
    }
    // A definite answer is a result, not an error: the caller gets Refused or Unsupported in
    // out.answer, with no ETag.
    if (answer) {
        out.answer = *answer;
        out.etag.clear();
        return out;
    }
    return std::unexpected(std::move(result.error()));
}

} // namespace

// Example: on an untrusted client with PlainWhileUntrusted, a create-only put answered with 501
// goes out again with no condition. With another fallback, or on a trusted client, no second put
// is made.
std::expected<PutResult, S3Error> put_object(const S3Client& c, const PutArgs& args) {
    const Precondition condition = effective(args.condition);
    auto put = VARNHOLT_TRY(put_once_conditioned(c, args, condition));
    if (put.answer != ConditionalAnswer::Unsupported) {
        return put;
    }
    if (plain_fallback_allowed(c, args.fallback)) {
        return put_once_conditioned(c, args, Precondition::none());
    }
    return put;
}

namespace {

// Every answer other than Done, whether a refused create-only write or an unsupported condition,
// is reported as a conflict.
std::expected<void, S3Error> plain_or_create_only(std::expected<PutResult, S3Error> r) {
    if (!r) {
        return std::unexpected(std::move(r.error()));
    }
    if (r->answer != ConditionalAnswer::Done) {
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
    PutArgs args;
    args.key = key;
    args.body = &body;
    args.condition = create_only_condition(create_only);
    return plain_or_create_only(put_object(c, args));
}

std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key, BodySource& body,
                                        const std::string& payload_hash, bool create_only) {
    PutArgs args;
    args.key = key;
    args.body_source = &body;
    args.payload_hash = payload_hash;
    args.condition = create_only_condition(create_only);
    return plain_or_create_only(put_object(c, args));
}

namespace {

// One get with the program's retries; take(response) keeps what an attempt brought.
template <typename T, typename Take>
std::expected<T, S3Error> get_with_retry(const S3Client& c, const std::string& key,
                                         std::uint64_t max_bytes, std::uint32_t max_attempts,
                                         BodySink* sink, Take&& take) {
    // A success body over max_bytes fails as TooLarge, which with_retry never retries. A sink,
    // when given, takes the body instead of the response.
    S3Request request;
    request.method = S3Method::Get;
    request.key = key;
    request.max_body = max_bytes;
    request.body_sink = sink;
    // Here 0 means the configured limit, not one attempt.
    return with_retry<T>(
        c, max_attempts != 0 ? max_attempts : c.settings().timing.program_max_attempts,
        [&]() -> std::expected<T, S3Failure> {
            auto r = VARNHOLT_TRY(c.send(request));
            return take(r);
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            // Any 404, a missing bucket included, ends at once as not_found for the key.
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
    // With no sink, the whole body arrives in the response and is moved out.
    return get_with_retry<Bytes>(c, key, max_bytes, max_attempts, nullptr,
                                 [](S3Response& r) { return std::move(r.body); });
}

std::expected<void, S3Error> get_object(const S3Client& c, const std::string& key, BodySink& sink,
                                        std::uint64_t max_bytes, std::uint32_t max_attempts,
                                        std::string* etag) {
    // The body has gone to the sink, and bool only fills the result type. The ETag is written only
    // by the attempt that succeeds.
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

std::expected<CopyResult, S3Error> copy_object(const S3Client& c, const CopyArgs& args) {
    const Precondition condition = effective(args.source_condition);
    S3Request request;
    request.method = S3Method::Put;
    request.key = args.key;
    request.gate = args.gate;
    request.headers.emplace_back("x-amz-copy-source", object_path(c.bucket(), args.source));
    add_condition_headers(request, condition, true);
    std::optional<ConditionalAnswer> answer;
    CopyResult out;
    auto copied = with_retry<bool>(
        c, c.settings().timing.program_max_attempts,
        [&]() -> std::expected<bool, S3Failure> {
            auto r = VARNHOLT_TRY(c.send(request));
            // The service may fail a copy after it has sent 200 and only say so in the body.
            if (auto error = parse_s3_error_body(r.body)) {
                // S3Failure's kind defaults to Service, so this reads as a 500 service answer. It
                // is retried like other such answers, or reads as Unsupported if its code is
                // NotImplemented and a condition was sent.
                S3Failure f;
                f.status = 500;
                f.code = std::move(error->code);
                f.message = std::move(error->message);
                return std::unexpected(std::move(f));
            }
            // An answer without a readable ETag still counts as a success, with an empty ETag.
            out.etag = parse_copy_result_etag(r.body).value_or(std::string());
            return true;
        },
        [&](const S3Failure& f) -> std::optional<S3Error> {
            answer = conditional_answer(f, condition, ConditionalAnswer::Refused);
            // Unlike a put, no fallback setting changes this, and copies have no plain retry: on
            // an untrusted client, Unsupported is returned as the answer.
            if (answer == ConditionalAnswer::Unsupported && c.conditions_trusted()) {
                answer.reset(); // a store that honoured conditions: this one request failed
                return S3Error::operation_failed(map_s3_error(f));
            }
            if (answer) {
                return S3Error::conflict();
            }
            // A 404 that the condition did not explain (no condition, or NoSuchBucket) is reported
            // against the source key.
            if (answered(f, 404)) {
                return S3Error::not_found(args.source);
            }
            if (f.kind == S3Failure::Kind::Local) {
                return S3Error::operation_failed(f.detail);
            }
            return std::nullopt;
        });
    if (copied) {
        return out;
    }
    if (answer) {
        return CopyResult{*answer, {}};
    }
    return std::unexpected(std::move(copied.error()));
}

std::expected<void, S3Error> copy_object(const S3Client& c, const std::string& source,
                                         const std::string& key) {
    CopyArgs args;
    args.source = source;
    args.key = key;
    // Any conditional answer in the result is dropped; only errors reach the caller.
    VARNHOLT_TRY(copy_object(c, args));
    return {};
}

std::expected<std::optional<std::string>, S3Error> head_object_etag(const S3Client& c,
                                                                    const std::string& key) {
    // A single send: heads get only the client's own retries.
    S3Request request;
    request.method = S3Method::Head;
    request.key = key;
    auto r = c.send(request);
    if (r) {
        // An answer without an ETag header yields an empty string, which head_object still counts
        // as present.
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

std::expected<DeleteResult, S3Error> delete_object(const S3Client& c, const DeleteArgs& args) {
    const Precondition condition = effective(args.condition);
    S3Request request;
    request.method = S3Method::Delete;
    request.key = args.key;
    request.gate = args.gate;
    add_condition_headers(request, condition, false);
    auto r = c.send(request);
    if (r) {
        return DeleteResult{};
    }
    // A conditional delete whose object is already gone ends as Done; a refused condition comes
    // back as Refused, not as an error.
    if (auto answer = conditional_answer(r.error(), condition, ConditionalAnswer::Done)) {
        if (*answer != ConditionalAnswer::Unsupported) {
            return DeleteResult{*answer};
        }
        // A client that has seen conditions honoured treats Unsupported as this request failing.
        if (c.conditions_trusted()) {
            return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
        }
        if (plain_fallback_allowed(c, args.fallback)) {
            DeleteArgs plain = args;
            plain.condition = Precondition::none();
            // The recursion ends after one step: with no condition, conditional_answer never
            // yields an answer.
            return delete_object(c, plain);
        }
        // With no fallback allowed, the caller gets Unsupported back as the answer.
        return DeleteResult{*answer};
    }
    return std::unexpected(S3Error::operation_failed(map_s3_error(r.error())));
}

std::expected<void, S3Error> delete_object(const S3Client& c, const std::string& key) {
    DeleteArgs args;
    args.key = key;
    VARNHOLT_TRY(delete_object(c, args));
    return {};
}

std::expected<ConditionalAnswer, S3Error>
delete_object_as_read(const S3Client& c, const std::string& key, const std::string& etag) {
    DeleteArgs args;
    args.key = key;
    // An empty etag makes effective drop the condition, so the delete goes out plain.
    args.condition = Precondition::matches(etag);
    // On an untrusted client, an Unsupported answer turns into a plain delete.
    args.fallback = Fallback::PlainWhileUntrusted;
    auto deleted = VARNHOLT_TRY(delete_object(c, args));
    return deleted.answer;
}

} // namespace varnholt::store
