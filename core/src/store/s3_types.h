#pragma once
// What passes between the storage client and its transfer engine: the limits, a request, an
// answer and a classified failure.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "store/bytes.h"

namespace varnholt::store {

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
    // How pauses are taken; tests may record them instead of sleeping.
    std::function<void(std::chrono::milliseconds)> sleep; // empty: this_thread::sleep_for
};

// A failed request, classified. Never carries request headers or credentials.
struct S3Failure {
    enum class Kind {
        Timeout,      // a limit of S3Timing ran out
        Connection,   // never sent, or no answer arrived
        Construction, // the request could not be built (bad endpoint)
        Unreadable,   // the answer was not a readable HTTP/S3 response
        Service,      // the service answered with an error status
        Body,         // a success status arrived but its body broke off
    };
    Kind kind = Kind::Service;
    std::string detail;  // Connection: the stage ("dns error: …", "tcp connect error: …",
                         // "invalid peer certificate: …"); Body: the read failure; else short
    long status = 0;     // Service only
    std::string code;    // Service: the S3 error code from the XML body, if any
    std::string message; // Service: the S3 error message from the XML body, if any
};

enum class S3Method { Head, Get, Put, Delete };

struct S3Request {
    S3Method method = S3Method::Get;
    std::string key;                                          // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;   // unencoded names and values
    std::vector<std::pair<std::string, std::string>> headers; // extra signed headers
    const Bytes* body = nullptr; // PUT only; sent through a read callback
};

struct S3Response {
    long status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    Bytes body;
    std::string etag() const; // the ETag header as sent (quotes kept), empty when none
};

inline S3Failure make_failure(S3Failure::Kind kind, std::string detail) {
    S3Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

} // namespace varnholt::store
