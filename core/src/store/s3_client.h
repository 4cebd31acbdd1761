#pragma once
// Our own S3 client: AWS Signature V4 over libcurl, path-style addressing, five operations.
// The client-level layer (S3Client::send) applies the client's standard retry policy and the
// time-outs; the program-level operations below add the program's own retry rule for puts and
// gets and turn failures into S3Error values whose messages come from map_s3_error.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/bytes.h"
#include "store/errors.h"
#include "util/time.h"

namespace varnholt::store {

// Pauses and limits of both retry layers and the time-outs; tests shrink them to milliseconds.
// The operation and attempt limits count only time in which no body moves (connecting, sending
// the request head, waiting for the answer's headers, retry pauses); while a request or answer
// body moves, the stall limit applies instead, so a large body on a slow link is never cut off.
struct S3Timing {
    std::chrono::milliseconds operation_timeout{30'000};  // one call, client retries included
    std::chrono::milliseconds attempt_timeout{15'000};    // connect + waiting for headers
    std::chrono::milliseconds stall_timeout{15'000};      // no body byte moved for this long
    std::uint32_t client_max_attempts = 3;
    std::chrono::milliseconds client_backoff_base{1'000};
    std::chrono::milliseconds client_backoff_cap{20'000};
    std::uint32_t program_max_attempts = 3;                // with_retry of put_object/get_object
    std::chrono::milliseconds program_backoff_base{100};
    // How pauses are taken; tests may record them instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: this_thread::sleep_for
};

struct S3Settings {
    std::string endpoint;  // http:// or https:// URL, used exactly as passed
    std::string bucket;
    std::string access_key;
    std::string secret_key;  // wiped when the last copy of the client goes
    std::string region;
    S3Timing timing;
};

// A failed request, classified. Never carries request headers or credentials.
struct S3Failure {
    enum class Kind {
        Timeout,       // a limit of S3Timing ran out
        Connection,    // never sent, or no answer arrived
        Construction,  // the request could not be built (bad endpoint)
        Unreadable,    // the answer was not a readable HTTP/S3 response
        Service,       // the service answered with an error status
        Body,          // a success status arrived but its body broke off
    };
    Kind kind = Kind::Service;
    std::string detail;   // Connection: the stage ("dns error: …", "tcp connect error: …",
                          // "invalid peer certificate: …"); Body: the read failure; else short
    long status = 0;      // Service only
    std::string code;     // Service: the S3 error code from the XML body, if any
    std::string message;  // Service: the S3 error message from the XML body, if any
};

// The user message for a failure: "Connection timed out. Check your network and endpoint URL.",
// "Connection failed: {detail}", "HTTP {} — {}" with the fixed texts for 403, 404, 409, 413, 429,
// 500/502/503, else the service's message, else the client's description; "failed to construct
// request"; "response error"; for Body "Failed to read response body: {detail}".
std::string map_s3_error(const S3Failure& failure);

enum class S3Method { Head, Get, Put, Delete };

struct S3Request {
    S3Method method = S3Method::Get;
    std::string key;  // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;    // unencoded names and values
    std::vector<std::pair<std::string, std::string>> headers;  // extra signed headers
    const Bytes* body = nullptr;  // PUT only; sent through a read callback
};

struct S3Response {
    long status = 0;
    std::map<std::string, std::string> headers;  // lower-case names
    Bytes body;
    std::string etag() const;  // the ETag header as sent (quotes kept), empty when none
};

class S3Client {
  public:
    // Never fails and contacts nothing; a bad endpoint shows at the first request.
    explicit S3Client(S3Settings settings);
    const std::string& bucket() const;
    const S3Settings& settings() const;

    // One client call: signs, sends and retries per the client's standard policy (time-outs,
    // connection failures, broken bodies, 5xx and 429; at most client_max_attempts). Any answer
    // that is not 2xx (and not 304 when If-None-Match was sent) becomes an S3Failure of kind
    // Service carrying the parsed error code and message. Safe to call from many threads.
    std::expected<S3Response, S3Failure> send(const S3Request& request) const;

    // Copies share one connection pool.
  private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// Equivalent of build_s3_client(endpoint, bucket, access key, secret key, region).
S3Client build_s3_client(std::string endpoint, std::string bucket, std::string access_key,
                         std::string secret_key, std::string region);

// Program-level single-object operations (with_retry on put and get).
// put_object: Conflict on HTTP 412 at once, else OperationFailed after program_max_attempts.
std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key, const Bytes& body,
                                        bool create_only);
// The same with the body asked for afresh before every attempt, for a body that must carry the
// time of its own write; the reference it gives stays valid until it is asked again.
std::expected<void, S3Error> put_object(const S3Client& c, const std::string& key,
                                        const std::function<const Bytes&()>& body_for_attempt,
                                        bool create_only);
// get_object: NotFound(key) on HTTP 404 at once, else OperationFailed after max_attempts
// (0: the client's program_max_attempts, which is 3).
std::expected<Bytes, S3Error> get_object(const S3Client& c, const std::string& key,
                                         std::uint32_t max_attempts = 0);
// head_object: true, false on HTTP 404, else OperationFailed. One program attempt.
std::expected<bool, S3Error> head_object(const S3Client& c, const std::string& key);
// delete_object: success on any 2xx, else OperationFailed (404 included). One program attempt.
std::expected<void, S3Error> delete_object(const S3Client& c, const std::string& key);

struct ListedObject {
    std::string key;
    std::optional<util::UtcTime> last_modified;  // whole seconds
};

struct ListPage {
    std::vector<ListedObject> objects;  // in listed order; entries without a key left out
    bool truncated = false;
    std::optional<std::string> next_token;
};

// One ListObjectsV2 request (client retries only). An empty prefix, no token or max_keys 0 leave
// that parameter out. A success body that is not a listing is a failure of kind Unreadable.
std::expected<ListPage, S3Failure> list_objects_page(const S3Client& c, const std::string& prefix,
                                                     const std::optional<std::string>& token,
                                                     std::uint32_t max_keys = 0);

// Every object under the prefix, page after page; the first failed page fails the whole call
// with OperationFailed and nothing gathered is returned.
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

}  // namespace varnholt::store
