#pragma once
// Our own S3 client: AWS Signature V4 over libcurl, path-style addressing, five operations.
// The client-level layer (S3Client::send) applies the client's standard retry policy and the
// time-outs; the program-level operations below add the program's own retry rule for puts and
// gets and turn failures into S3Error values whose messages come from map_s3_error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/bytes.h"
#include "store/errors.h"
#include "store/s3_types.h"
#include "util/time.h"

namespace varnholt::store {

struct S3Settings {
    std::string endpoint; // http:// or https:// URL, used exactly as passed
    std::string bucket;
    std::string access_key;
    std::string secret_key; // wiped when the last copy of the client goes
    std::string region;
    S3Timing timing;
    // Over https the transport already protects the body, so a body made while it is sent goes
    // with kUnsignedPayload and is not hashed first; over http its hash is always signed.
    bool unsigned_payload_over_https = true;
};

// The user message for a failure: "Connection timed out. Check your network and endpoint URL.",
// "Connection failed: {detail}", "HTTP {} — {}" with the fixed texts for 403, 404, 409, 413, 429,
// 500/502/503, else the service's message (cut to kServiceMessageMaxBytes and "…"), else the
// client's description; "failed to construct request"; "response error"; for Body "Failed to
// read response body: {detail}"; for TooLarge "Response larger than expected (over {} bytes)".
std::string map_s3_error(const S3Failure& failure);

class S3Client {
  public:
    // Never fails and contacts nothing; a bad endpoint shows at the first request.
    explicit S3Client(S3Settings settings);
    const std::string& bucket() const;
    const S3Settings& settings() const;
    // Whether a body's SHA-256 is part of what a request signs (else kUnsignedPayload is sent).
    bool signs_payload() const;

    // One client call: signs, sends and retries per the client's standard policy (time-outs,
    // connection failures, broken bodies, 5xx but 501 and 429; at most client_max_attempts). Any
    // answer that is not 2xx (and not 304 when If-None-Match was sent) becomes an S3Failure of
    // kind Service carrying the parsed error code and message. A PUT's If-None-Match or If-Match,
    // or a DELETE's If-Match, once answered not_implemented, is not sent again by this client or
    // its copies: such a request gets that answer at once, unless the store is trusted to honour
    // conditions. A request with a gate that refuses is not sent (Local, kSendGateClosedText).
    // Safe to call from many threads.
    std::expected<S3Response, S3Failure> send(const S3Request& request) const;

    // The store honours conditional writes: set-up's probe passed, or it answered a condition
    // 412. From then on (for every copy of this client) a 501 to a conditional request fails
    // that request; the program never falls back to sending it without its condition.
    void trust_conditions() const;
    bool conditions_trusted() const;

    // Copies share one connection pool.
  private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// A time by which every request this thread sends has ended, its attempts, retries and pauses
// included: an attempt in flight is cut off there (a time-out, the request then counting as
// unanswered) and none starts after it. Requests made under the manifest lock must end within what
// the lease and the command's wait have left, whatever the store does, and a read among them is
// no place to pass a deadline down by hand. Scopes nest: the earliest deadline holds.
class RequestDeadline {
  public:
    explicit RequestDeadline(std::chrono::steady_clock::time_point at);
    ~RequestDeadline();
    RequestDeadline(const RequestDeadline&) = delete;
    RequestDeadline& operator=(const RequestDeadline&) = delete;

    // The deadline of this thread's innermost scope, when one is open.
    static std::optional<std::chrono::steady_clock::time_point> current();
    // Whether this thread's deadline has passed.
    static bool passed();

  private:
    std::optional<std::chrono::steady_clock::time_point> m_outer;
};

// The bucket's client, built once per connection from its endpoint, name, keys and region.
S3Client build_s3_client(std::string endpoint, std::string bucket, std::string access_key,
                         std::string secret_key, std::string region);

// Program-level single-object operations (with_retry on put and get).
// put_object: Conflict on HTTP 412 at once; OperationFailed at once when the store does not
// implement create-only writes, else after program_max_attempts.
std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key,
                                        const Bytes& body, bool create_only);
// The same with a body made while it is sent (restarted for every attempt) and its payload
// hash; a body that fails to be made ends the put at once with OperationFailed and its text.
std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key, BodySource& body,
                                        const std::string& payload_hash, bool create_only);
// What a conditional request requires of the object under its key (a put's If-None-Match "*" or
// If-Match, a delete's If-Match) or, for a copy, of its source (x-amz-copy-source-if-match), so
// that a request that lands late cannot undo what another client stored meanwhile.
struct Precondition {
    enum class Kind { None, Absent, Matches };
    Kind kind = Kind::None;
    std::string etag; // Matches: the ETag as the store sent it, quotes kept
    static Precondition none() { return {}; }
    static Precondition absent() { return {Kind::Absent, {}}; }
    static Precondition matches(std::string etag) { return {Kind::Matches, std::move(etag)}; }
};

// How the store took a conditional request.
enum class ConditionalAnswer {
    Done,        // stored, copied or deleted
    Refused,     // the condition did not hold (see ConditionVerdict for what counts)
    Unsupported, // the service does not implement the condition and did nothing
};

// What an answer that is not a success says about a request's condition. One table for put, copy
// and delete, so the three cannot drift apart:
//   304, 412, 409 (ConditionalRequestConflict)  -> Refused: the condition did not hold, or another
//                                                  conditional write on the key was under way
//   404 (NoSuchKey) under a condition           -> Missing: a put's or a delete's object, or a
//                                                  copy's source, is not there
//   501 or the NotImplemented code              -> Unsupported
//   anything else                               -> Other: the request failed as a request
// What Missing means is each operation's own: a put under If-Match and a copy are Refused (the
// version they were conditioned on is gone), a delete is Done (what it was to remove is gone).
enum class ConditionVerdict { Refused, Missing, Unsupported, Other };
ConditionVerdict classify_condition_answer(const S3Failure& failure, const Precondition& condition);

// What a request does where the store answers that it does not implement its condition.
enum class Fallback {
    // Never sent without its condition: the request is Unsupported (the caller has a way of its
    // own, or refuses).
    Never,
    // Sent once more without its condition, but only on a client that has never seen a condition
    // honoured (conditions_trusted): there a 501 fails the request, since the store that answered
    // it may be a proxy in front of one that honours conditions for everybody else.
    PlainWhileUntrusted,
    // Never sent without its condition, and Unsupported on any client, trusted or not: for a put
    // whose caller's way without the condition is as safe as the condition (a blob, which a read
    // and a plain put stored before create-only puts did).
    CallersWay,
};

// A put, its body given one of three ways: `body`, `body_for_attempt` (asked afresh before every
// attempt, for a body that carries the time of its own write; the reference it gives stays valid
// until it is asked again), or `body_source` with its `payload_hash`.
struct PutArgs {
    std::string key;
    const Bytes* body = nullptr;
    std::function<const Bytes&()> body_for_attempt;
    BodySource* body_source = nullptr;
    std::string payload_hash;
    Precondition condition;
    Fallback fallback = Fallback::Never;
    const SendGate* gate = nullptr; // asked before every attempt (see SendGate)
};
struct PutResult {
    ConditionalAnswer answer = ConditionalAnswer::Done;
    std::string etag; // Done: the ETag the store answered ("" when none)
};
// PUT with the program's attempts. A condition's answer is final at once (classify_condition_
// answer). Unsupported only with Fallback::Never, or where the plain fallback is not allowed on a
// store not trusted to honour conditions; on a trusted one a 501 fails the put. Errors:
// OperationFailed after the attempts (S3Error::unanswered when one of them got no answer), at once
// with kSendGateClosedText when the gate closed, with its text when the body cannot be made.
std::expected<PutResult, S3Error> put_object(const S3Client& c, const PutArgs& args);

// A server-side copy within the bucket, made only while the source still carries
// `source_condition`'s ETag when one is given.
struct CopyArgs {
    std::string source;
    std::string key;
    Precondition source_condition; // None or Matches
    const SendGate* gate = nullptr;
};
struct CopyResult {
    ConditionalAnswer answer = ConditionalAnswer::Done;
    std::string etag; // Done: the copy's ETag from the answer ("" when it names none)
};
// CopyObject with the program's retries (a copy is the same copy again); an answer of 200 whose
// body is an error document failed. Refused: the source no longer carries the ETag or is gone
// (a conditional copy; a plain one whose source is missing fails with NotFound(source)).
// Unsupported: the service does not implement the source condition (never sent plainly). Errors:
// OperationFailed after the attempts.
std::expected<CopyResult, S3Error> copy_object(const S3Client& c, const CopyArgs& args);

struct DeleteArgs {
    std::string key;
    Precondition condition; // None or Matches
    Fallback fallback = Fallback::Never;
    const SendGate* gate = nullptr;
};
struct DeleteResult {
    ConditionalAnswer answer = ConditionalAnswer::Done; // Done also when nothing was there
};
// DELETE, one program attempt (the client's retries only). A condition with an empty ETag sends
// none (an object read without an ETag can only be deleted plainly). Errors: OperationFailed (a
// plain delete's 404 included).
std::expected<DeleteResult, S3Error> delete_object(const S3Client& c, const DeleteArgs& args);

// A delete only while the object is still the one read (If-Match its ETag); where the store does
// not implement that (on a client never trusted to), or no ETag was read, a plain one, as a read
// followed by a delete always did. Refused: it was replaced since it was read, and stays.
std::expected<ConditionalAnswer, S3Error>
delete_object_as_read(const S3Client& c, const std::string& key, const std::string& etag);

// get_object: NotFound(key) on HTTP 404 at once, else OperationFailed after max_attempts
// (0: the client's program_max_attempts, which is 3). A body over max_bytes is not read past
// that limit and fails at once, without a further attempt: "Response larger than expected
// (over {max_bytes} bytes)". The limit is what the caller knows the object can hold (one of the
// k…MaxBytes above, or sealed_blob_size of a blob's content size).
std::expected<Bytes, S3Error> get_object(const S3Client& c, const std::string& key,
                                         std::uint64_t max_bytes, std::uint32_t max_attempts = 0);
// The same with the body handed to the sink as it arrives (begun afresh for every attempt), under
// the same byte limit; a sink that refuses ends the get at once with OperationFailed and its text.
// `etag` (if given) gets the ETag of the answer that delivered the body ("" when none).
std::expected<void, S3Error> get_object(const S3Client& c, const std::string& key, BodySink& sink,
                                        std::uint64_t max_bytes, std::uint32_t max_attempts = 0,
                                        std::string* etag = nullptr);
// The same with the ETag of the answer that delivered the bytes ("" when it carried none).
struct FetchedObject {
    Bytes body;
    std::string etag;
};
std::expected<FetchedObject, S3Error> get_object_tagged(const S3Client& c, const std::string& key,
                                                        std::uint64_t max_bytes,
                                                        std::uint32_t max_attempts = 0);
// CopyObject within the bucket: the service copies the object under `source` to `key`, so the
// bytes never pass through this client; with the program's retries (a copy is the same copy
// again). An answer of 200 whose body is an error document failed. Errors: NotFound(source) on
// HTTP 404, OperationFailed after the attempts.
std::expected<void, S3Error> copy_object(const S3Client& c, const std::string& source,
                                         const std::string& key);
// The object's ETag as the store sends it (quotes kept, "" when none), nullopt on HTTP 404,
// else OperationFailed. One program attempt.
std::expected<std::optional<std::string>, S3Error> head_object_etag(const S3Client& c,
                                                                    const std::string& key);
// head_object: true, false on HTTP 404, else OperationFailed. One program attempt.
std::expected<bool, S3Error> head_object(const S3Client& c, const std::string& key);
// delete_object: success on any 2xx, else OperationFailed (404 included). One program attempt.
std::expected<void, S3Error> delete_object(const S3Client& c, const std::string& key);

struct ListedObject {
    std::string key;
    std::optional<util::UtcTime> last_modified; // whole seconds
    std::string etag;                           // as listed, quotes kept; empty when not given
    std::optional<std::uint64_t> size;          // bytes, as listed; absent when not given
};

// What a text holds on the heap: its buffer's capacity (what was allocated, not the length of
// the text in it), nothing when it is short enough to live inside the string itself.
inline std::uint64_t text_heap_bytes(const std::string& s) {
    const auto* inside = reinterpret_cast<const char*>(&s);
    const bool in_place = s.data() >= inside && s.data() < inside + sizeof(std::string);
    return in_place ? 0 : s.capacity() + 1;
}

// What one listed object is taken to hold in memory: the buffers of its key and ETag, the record
// itself, as much again for the room a list keeps as it grows, and the allocator's share of the
// two texts.
inline std::uint64_t listed_object_cost(const ListedObject& o) {
    return text_heap_bytes(o.key) + text_heap_bytes(o.etag) + 2 * sizeof(ListedObject) + 32;
}

struct ListPage {
    std::vector<ListedObject> objects; // in listed order; entries without a key left out
    bool truncated = false;
    std::optional<std::string> next_token;
    bool over_budget = false; // objects left out: with them the page would cost over its budget
};

// One ListObjectsV2 request (client retries only). An empty prefix, no token or max_keys 0 leave
// that parameter out. A success body that is not a listing is a failure of kind Unreadable.
// Objects are kept while their listed_object_cost, with the buffer of the page's own text, adds
// up to at most `budget`.
std::expected<ListPage, S3Failure>
list_objects_page(const S3Client& c, const std::string& prefix,
                  const std::optional<std::string>& token, std::uint32_t max_keys = 0,
                  std::uint64_t budget = std::numeric_limits<std::uint64_t>::max());

// Every object under the prefix, page after page; the first failed page fails the whole call
// with OperationFailed and nothing gathered is returned. So does a listing that does not end:
// "Listing does not end (a page token came back a second time)", or, past the client's
// S3Timing limits, "Listing longer than expected (over {} pages)", "Listing larger than
// expected (over {} bytes in memory)" or "Listing slower than expected (over {} seconds)".
std::expected<std::vector<ListedObject>, S3Error> list_object_keys(const S3Client& c,
                                                                   const std::string& prefix);
// Appends one line (no line end of its own) and keeps the last 200 lines. Fails with the read's
// error (a missing object counts as empty), OperationFailed with the UTF-8 error text of content
// that is not UTF-8 (nothing written), or the write's error.
std::expected<void, S3Error> append_object_line(const S3Client& c, const std::string& key,
                                                const std::string& line);
// Lists (max-keys 1), writes and deletes ".varnholt/.connection-test". Fails with the listing's
// message, or "Bucket is readable but not writable. Check your IAM permissions. ({})" around the
// write's message; a failed delete is ignored.
std::expected<void, S3Error> probe_connection(const S3Client& c);

} // namespace varnholt::store
