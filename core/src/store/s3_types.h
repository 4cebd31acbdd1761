#pragma once
// What passes between the storage client and its transfer engine: the limits, a request, an
// answer and a classified failure.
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
inline constexpr std::uint64_t kErrorBodyMaxBytes = 64 * 1024;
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
    // Where a listing stops, also when every page says more is to come: after this many pages,
    // or once its keys pass this many bytes (10^6 ids take under 40 MiB). A page token seen
    // before stops it at once.
    std::uint32_t max_list_pages = 2'000;
    std::uint64_t max_list_key_bytes = 128ULL << 20;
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
        TooLarge,     // a success status arrived with a body over the request's limit
        Local,        // the local end of a body failed: its BodySource or BodySink
    };
    Kind kind = Kind::Service;
    std::string detail;  // Connection: the stage ("dns error: …", "tcp connect error: …",
                         // "invalid peer certificate: …"); Body: the read failure; Local: the
                         // source's or sink's own text; else short
    long status = 0;     // Service only
    std::string code;    // Service: the S3 error code from the XML body, if any
    std::string message; // Service: the S3 error message from the XML body, if any
};

enum class S3Method { Head, Get, Put, Delete };

// A request body made piece by piece while it is sent (a file sealed on the fly), so it is never
// held whole. Each attempt, and libcurl's resend on a fresh connection, starts it again from its
// first byte, so it must give the same bytes every time or fail.
class BodySource {
  public:
    virtual ~BodySource() = default;
    virtual std::uint64_t size() const = 0;
    // Back to the first byte; false when the body can no longer be made.
    virtual bool restart() = 0;
    // The next bytes, at most len and none only at the end; nullopt when the body failed.
    virtual std::optional<std::size_t> read(char* out, std::size_t len) = 0;
    // Why restart() or read() failed.
    virtual std::string failure() const = 0;
};

// A body held in memory.
class BytesSource final : public BodySource {
  public:
    explicit BytesSource(const Bytes& bytes) : m_bytes(bytes) {}
    std::uint64_t size() const override { return m_bytes.size(); }
    bool restart() override {
        m_offset = 0;
        return true;
    }
    std::optional<std::size_t> read(char* out, std::size_t len) override {
        const std::size_t n = std::min(len, m_bytes.size() - m_offset);
        std::memcpy(out, m_bytes.data() + m_offset, n);
        m_offset += n;
        return n;
    }
    std::string failure() const override { return {}; }

  private:
    const Bytes& m_bytes;
    std::size_t m_offset = 0;
};

// Where a GET's body goes as it arrives, so it is never held whole. begin() comes with every
// success answer's headers (each attempt of the program's or the client's retries starts afresh),
// then write() with each piece of its body. Either may refuse, which ends the exchange at once.
class BodySink {
  public:
    virtual ~BodySink() = default;
    // length: the answer's Content-Length, when it gave one.
    virtual bool begin(std::optional<std::uint64_t> length) = 0;
    virtual bool write(std::string_view bytes) = 0;
    // Why begin() or write() refused.
    virtual std::string failure() const = 0;
};

// The x-amz-content-sha256 value of a body that is sent without its hash being signed.
inline constexpr const char* kUnsignedPayload = "UNSIGNED-PAYLOAD";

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

// The Content-Length of an answer's headers (lower-case names), when it is a plain number.
std::optional<std::uint64_t> content_length_of(const std::map<std::string, std::string>& headers);

inline S3Failure make_failure(S3Failure::Kind kind, std::string detail) {
    S3Failure f;
    f.kind = kind;
    f.detail = std::move(detail);
    return f;
}

} // namespace varnholt::store
