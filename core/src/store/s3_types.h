#pragma once
// What passes between the storage client and its callers: the limits, a request, an answer and a
// classified failure.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "store/bytes.h"

namespace varnholt::store {

// Answers come from a store that anyone with the bucket's keys can fill, or from any endpoint:
// what one answer may bring is bounded by what is read. Small bookkeeping objects (lock records,
// the manifest lock, the salt, the passphrase marker) and every answer without a limit of its own:
inline constexpr std::uint64_t kSmallObjectMaxBytes = 64 * 1024;
// A file's lock history: 200 lines.
inline constexpr std::uint64_t kHistoryObjectMaxBytes = 2 * 1024 * 1024;
// The sealed manifest: 10^6 entries take about 250 MiB.
inline constexpr std::uint64_t kManifestMaxBytes = 512ULL << 20;
// One ListObjectsV2 page: 1,000 keys of at most 1,024 bytes, in XML.
inline constexpr std::uint64_t kListPageMaxBytes = 8ULL << 20;
// An error answer's body: the rest is not read. Its message is cut to kServiceMessageMaxBytes.
inline constexpr std::uint64_t kErrorBodyMaxBytes = net::kErrorBodyMaxBytes;
inline constexpr std::size_t kServiceMessageMaxBytes = 300;

// Pauses and limits of both retry layers and the time-outs; tests shrink them to milliseconds.
// The operation and attempt limits count only time in which no body moves (connecting, sending
// the request head, waiting for the answer's headers, retry pauses); while a request or answer
// body moves, the stall limit applies instead, so a large body on a slow link is never cut off.
struct S3Timing {
    std::chrono::milliseconds operation_timeout{30'000}; // one call, client retries included
    std::chrono::milliseconds attempt_timeout{15'000};   // connect + waiting for headers
    std::chrono::milliseconds stall_timeout{15'000};     // no body byte moved for this long
    std::uint32_t client_max_attempts = 3;
    std::chrono::milliseconds client_backoff_base{1'000};
    std::chrono::milliseconds client_backoff_cap{20'000};
    std::uint32_t program_max_attempts = 3; // with_retry of put_object/get_object
    std::chrono::milliseconds program_backoff_base{100};
    // Where a listing is refused, also when every page says more is to come: after this many
    // pages, once what it gathered would cost more memory than this (listed_object_cost: over
    // 200,000 objects of the workspace's own keys, more of shorter ones; a page's objects count
    // as they are read), or once its pages have taken this long (checked between pages: one page
    // more may take its own time-outs). Two minutes are two of the file list's refreshes. A page
    // token seen before refuses it at once.
    std::uint32_t max_list_pages = 2'000;
    std::uint64_t max_list_bytes = 64ULL << 20;
    std::chrono::milliseconds max_list_time{120'000};
    // How pauses are taken; tests may record them instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep; // empty: this_thread::sleep_for
};

// A failed request, classified. Never carries request headers or credentials.
struct S3Failure {
    enum class Kind {
        Timeout,      // a limit of S3Timing ran out
        Connection,   // never sent, or no answer arrived
        Certificate,  // the endpoint's certificate was refused (shown as a connection failure)
        Construction, // the request could not be built (bad endpoint)
        Unreadable,   // the answer was not a readable HTTP/S3 response
        Service,      // the service answered with an error status
        Body,         // a success status arrived but its body broke off
        TooLarge,     // a success status arrived with a body over the request's limit
        Local,        // the local end of a body failed: its BodySource or BodySink
    };
    Kind kind = Kind::Service;
    std::string detail;  // Connection: the stage ("dns error: …", "tcp connect error: …");
                         // Certificate: "invalid peer certificate: …"; Body: the read failure;
                         // Local: the source's or sink's own text; else short
    long status = 0;     // Service only
    std::string code;    // Service: the S3 error code from the XML body, if any
    std::string message; // Service: the S3 error message from the XML body, if any
    // Some attempt of the request got no answer (timed out, connection lost after connecting,
    // body cut off): it may have been carried out, or may still be.
    bool unanswered = false;
};

// A failure that the next attempt would meet again: the same object is as large, and the
// endpoint shows the same certificate.
inline bool final_failure(const S3Failure& f) {
    return f.kind == S3Failure::Kind::TooLarge || f.kind == S3Failure::Kind::Certificate;
}

// The service says it does not implement what the request asks (a condition, say): HTTP 501,
// or another status carrying the NotImplemented code, which some services send with a 400.
inline bool not_implemented(const S3Failure& f) {
    return f.kind == S3Failure::Kind::Service && (f.status == 501 || f.code == "NotImplemented");
}

// The HTTP layer's methods, body sources and sinks serve the storage client as they are.
using S3Method = net::Method;
using net::BodySink;
using net::BodySource;
using net::BytesSource;
using net::content_length_of;

// The x-amz-content-sha256 value of a body that is sent without its hash being signed.
inline constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

// Asked before every attempt of a request that may go out only while what it was made under
// still holds (the manifest lock's lease): false, and that attempt is not sent.
using SendGate = std::function<bool()>;
inline constexpr const char* kSendGateClosedText =
    "the manifest lock's lease ran out before the request could be sent";

struct S3Request {
    S3Method method = S3Method::Get;
    std::string key;                                          // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;   // unencoded names and values
    std::vector<std::pair<std::string, std::string>> headers; // extra signed headers
    const Bytes* body = nullptr; // PUT only; sent through a read callback
    // The most bytes a success answer's body may have: past it the transfer stops (TooLarge).
    std::uint64_t max_body = kSmallObjectMaxBytes;
    // PUT only, instead of body: a body made while it is sent, with its payload hash (the hex
    // SHA-256 of every byte the source gives, or kUnsignedPayload) known beforehand.
    BodySource* body_source = nullptr;
    std::string payload_hash{};
    // When set, asked before each attempt (see SendGate).
    const SendGate* gate = nullptr;
    // GET only: where a success answer's body goes instead of S3Response::body.
    BodySink* body_sink = nullptr;
};

struct S3Response {
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    Bytes body;
    bool body_cut = false;    // an error answer's body, cut at kErrorBodyMaxBytes
    std::string etag() const; // the ETag header as sent (quotes kept), empty when none
};

inline S3Failure make_failure(S3Failure::Kind kind, std::string detail) {
    S3Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

} // namespace varnholt::store
