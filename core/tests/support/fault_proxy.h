#pragma once
// A fault-injecting HTTP proxy for storage tests. Point the client's endpoint at endpoint(); each
// request takes the first rule (in the order added) that matches its method and still has uses
// left, and is passed through to the upstream server (moto) when none does. Every answer closes
// its connection, so each request arrives on a connection of its own.
//
//     FaultProxy proxy;                                   // upstream: moto_endpoint()
//     proxy.add(FaultRule::s3_error(503, "SlowDown", "Please reduce your request rate.").times(2));
//     proxy.add(FaultRule::status_only(403).only("PUT"));
//     ... client with endpoint proxy.endpoint() ...
//     EXPECT_EQ(proxy.request_count(), 3u);
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace varnholt::test {

struct FaultRule {
    enum class Action {
        Pass,          // forward to upstream
        Reply,         // answer `status` with `body` (no upstream request)
        Delay,         // wait `gap`, then forward
        Hang,          // read the request, never answer
        Close,         // read the request, close the connection without an answer
        DropMidBody,   // forward, send the head and half the body, close
        StallMidBody,  // forward, send the head and half the body, then nothing
        TrickleBody,   // forward, send the body in 1 KiB pieces `gap` apart
        SlowUpload,    // read the request body in 64 KiB pieces `gap` apart, then forward
        DropMidUpload, // read the head and half the request body, close without an answer
        HoldMidUpload, // read half the request body, wait until FaultProxy::release, go on
        Hold,          // read the request, wait until FaultProxy::release lets it go, forward
        LoseAnswer,    // forward, then close without passing the answer on
        Flood,         // answer `status` with `body` and then `flood_bytes` filler bytes, made
                       // as they are sent (the proxy holds none of them)
        EndlessPages,  // answer a listing with `page_keys` keys and "more to come", always
    };
    Action action = Action::Pass;
    std::string method;      // empty: any method
    std::string target_part; // the request target must contain it (empty: any target)
    std::string header;      // the request must carry a header of this name (empty: any request)
    int uses = 1;            // matching requests it serves; negative: unlimited
    int status = 200;
    std::string body;
    std::chrono::milliseconds gap{0};
    // Hold: the client's connection is closed this long after the request came, as when its
    // answer is lost, while the request itself stays held (delivered on release, answer dropped).
    std::optional<std::chrono::milliseconds> lose_after;
    bool canned = false; // a forwarding action answers `status` and `body` instead of upstream
    std::uint64_t flood_bytes = 0;
    bool flood_sized = true; // Flood: with a Content-Length; else the body ends when it closes
    int page_keys = 0;
    bool same_token = false;    // EndlessPages: every page names the same next token
    std::string key_tail;       // EndlessPages: XML text after each key (entities as written)
    std::string contents_extra; // EndlessPages: XML after each key's element, an ETag say
    // Header lines of the answer written as given (a value may hold a bare CR or other bytes no
    // honest server sends), each replacing the upstream's header of the same name.
    std::vector<std::pair<std::string, std::string>> extra_headers;

    static FaultRule pass();
    // An S3 XML error document with the code and message.
    static FaultRule s3_error(int status, std::string code, std::string message);
    static FaultRule status_only(int status); // no body at all
    static FaultRule reply(int status, std::string body);
    static FaultRule delay(std::chrono::milliseconds gap);
    static FaultRule hang();
    static FaultRule close();
    static FaultRule drop_mid_body();
    static FaultRule stall_mid_body();
    static FaultRule trickle_body(std::chrono::milliseconds gap);
    static FaultRule slow_upload(std::chrono::milliseconds gap);
    static FaultRule drop_mid_upload();
    static FaultRule hold_mid_upload();
    static FaultRule hold();
    static FaultRule lose_answer();
    // A hostile store: an answer body of `bytes` filler bytes after `prefix` (say, the start of
    // an XML error whose message never ends), with a Content-Length to match.
    static FaultRule flood(std::uint64_t bytes, int status = 200, std::string prefix = {});
    // A listing that never ends: each page has `keys` keys under the asked prefix and a next
    // token, a fresh one each time or always the same one.
    static FaultRule endless_pages(int keys, bool same_token = false);

    // Flood: no Content-Length, so the client learns the size only by reading.
    FaultRule& unsized() {
        flood_sized = false;
        return *this;
    }
    FaultRule& only(std::string m) {
        method = std::move(m);
        return *this;
    }
    FaultRule& at(std::string part) {
        target_part = std::move(part);
        return *this;
    }
    // Only for requests that carry this header (any case), a condition say.
    FaultRule& carrying(std::string name) {
        header = std::move(name);
        return *this;
    }
    FaultRule& times(int n) {
        uses = n;
        return *this;
    }
    FaultRule& forever() { return times(-1); }
    // EndlessPages: each key ends in `tail`, and its Contents carry `extra` too (raw XML).
    FaultRule& shaped(std::string tail, std::string extra) {
        key_tail = std::move(tail);
        contents_extra = std::move(extra);
        return *this;
    }
    // A held request whose client learns of no answer after `gap`, however long it would wait:
    // the lost answer does not hang on the client's own timeouts, which a loaded machine may need
    // to be long.
    FaultRule& answer_lost_after(std::chrono::milliseconds gap) {
        lose_after = gap;
        return *this;
    }
    FaultRule& with_header(std::string name, std::string value) {
        extra_headers.emplace_back(std::move(name), std::move(value));
        return *this;
    }
    // The answer a forwarding action works on, in place of the upstream's: the action's timing
    // then no longer depends on how fast the upstream answers.
    FaultRule& answering(int s, std::string b) {
        canned = true;
        status = s;
        body = std::move(b);
        return *this;
    }
};

struct SeenRequest {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // lower-case names
    std::size_t body_size = 0;
    int upstream_status = 0; // the upstream's answer to a forwarded request, else 0
};

class FaultProxy {
  public:
    explicit FaultProxy(std::string upstream_endpoint = {}); // empty: moto_endpoint()
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    std::string endpoint() const; // "http://127.0.0.1:PORT"
    void add(FaultRule rule);
    std::size_t request_count() const;
    std::vector<SeenRequest> requests() const;
    // Targets of the requests a hold rule (or hold_mid_upload) keeps waiting, in arrival order.
    std::vector<std::string> held() const;
    // Lets the first held request with this target go on; every held one when it is empty.
    void release(const std::string& target = {});

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A TLS server on loopback whose certificate (for 127.0.0.1) is self-signed, made at start, so no
// client that verifies certificates against the system's roots completes a handshake with it. A
// client that trusts the certificate gets 200 with an empty body to every request, unless the
// certificate has a flaw that no trust excuses.
enum class CertificateFlaw {
    None,
    Expired,   // valid until yesterday
    OtherHost, // made for another host name than 127.0.0.1
};

class SelfSignedTlsServer {
  public:
    explicit SelfSignedTlsServer(CertificateFlaw flaw = CertificateFlaw::None);
    ~SelfSignedTlsServer();
    SelfSignedTlsServer(const SelfSignedTlsServer&) = delete;
    SelfSignedTlsServer& operator=(const SelfSignedTlsServer&) = delete;
    std::string endpoint() const; // "https://127.0.0.1:PORT"
    std::string certificate_pem() const;
    // The certificate's file name in a hashed trust folder (c_rehash style): "1a2b3c4d.0".
    std::string certificate_hash_name() const;
    std::size_t requests() const;   // answered after a completed handshake
    std::size_t handshakes() const; // connections accepted, the handshake tried on each

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// An HTTP proxy on loopback for the client's proxy settings: a CONNECT request gets a tunnel to
// its target, any other request (absolute form) goes to the host it names, as sent. It records
// the first line of every request it was sent.
class TunnelProxy {
  public:
    TunnelProxy();
    ~TunnelProxy();
    TunnelProxy(const TunnelProxy&) = delete;
    TunnelProxy& operator=(const TunnelProxy&) = delete;
    std::string url() const; // "http://127.0.0.1:PORT"
    std::vector<std::string> request_lines() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// A loopback port with nothing listening on it (bound, then released).
int closed_loopback_port();

} // namespace varnholt::test
