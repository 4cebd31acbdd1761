#pragma once
// The transfer engine beneath the storage client: one HTTP exchange over libcurl. Its own loop
// drives libcurl so the limits of S3Timing are checked between polls with millisecond precision,
// and the time-out limits count only while no body moves. Connections, DNS answers and TLS
// sessions are shared by every exchange of one engine.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/s3_types.h"

namespace varnholt::store {

struct TransferSettings {
    std::optional<std::string> ca_file;  // CURLOPT_CAINFO
    std::optional<std::string> ca_dir;   // CURLOPT_CAPATH
    std::optional<std::string> proxy;    // CURLOPT_PROXY
    std::optional<std::string> no_proxy; // CURLOPT_NOPROXY
};

struct TransferRequest {
    S3Method method = S3Method::Get;
    std::string url;
    std::vector<std::string> header_lines;         // as sent: "Name: value"
    BodySource* body = nullptr;                    // PUT only; sent through a read callback
    std::uint64_t max_body = kSmallObjectMaxBytes; // of a success answer, else TooLarge
    BodySink* sink = nullptr;                      // GET only; takes a success answer's body
};

class TransferEngine {
  public:
    explicit TransferEngine(TransferSettings settings);
    ~TransferEngine();
    TransferEngine(const TransferEngine&) = delete;
    TransferEngine& operator=(const TransferEngine&) = delete;

    // One exchange. Every HTTP status is an answer (an error answer whose body broke off or was
    // cut at kErrorBodyMaxBytes included); a failure is Timeout (a limit of `timing` ran out),
    // Connection, Construction, Unreadable, Body (a 2xx answer whose body broke off), TooLarge (a
    // 2xx answer's body passed max_body; no more of it is read) or Local (the request body could
    // not be made, it is started afresh for every exchange; or the sink refused the answer's
    // body). `waited` carries the operation's limited time across attempts; `op_timed_out` is set
    // when the operation's limit (not just this attempt's) ran out. Safe to call from many
    // threads.
    std::expected<S3Response, S3Failure> perform(const TransferRequest& request,
                                                 const S3Timing& timing,
                                                 std::chrono::steady_clock::duration& waited,
                                                 bool& op_timed_out) const;

  private:
    struct Shared;
    std::unique_ptr<Shared> m_shared;
};

} // namespace varnholt::store
