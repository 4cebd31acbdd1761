/*
 * Builds the AWS Signature Version 4 Authorization value for S3 requests, and the encoded path and
 * query text the client sends. sigv4_canonical_request joins method, path, query, canonical
 * headers, the signed-header list and the payload hash. sigv4_authorization hashes that text into
 * the string to sign. It then signs it with a key derived from the secret through the date,
 * region, service and "aws4_request". Headers are canonicalised by the same helper for both the
 * canonical request and the SignedHeaders list, so the two agree. Secret-derived buffers are wiped
 * once the signature is made.
 */
#include "store/sigv4.h"

#include <algorithm>
#include <array>
#include <cctype>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "store/names.h"
#include "util/hex.h"
#include "util/secret.h"
#include "util/utf8.h"

namespace varnholt::store {

namespace {

// SigV4 expects upper-case hex digits in percent-encoding.
constexpr char kHex[] = "0123456789ABCDEF";

bool unreserved(unsigned char c) {
    return std::isalnum(c) != 0 || c == '-' || c == '_' || c == '.' || c == '~';
}

using Mac = std::array<unsigned char, 32>;

Mac hmac(std::string_view key, std::string_view data) {
    Mac out{};
    unsigned int len = 0;
    // SHA-256 gives a 32-byte MAC, which fills out exactly; the length written is not read.
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &len);
    return out;
}

std::string_view view(const Mac& m) {
    return {reinterpret_cast<const char*>(m.data()), m.size()};
}

// Leading and trailing blanks dropped, inner runs of blanks collapsed to one.
std::string trim_value(std::string_view v) {
    std::string out;
    bool blank = false;
    // A blank is only remembered once text has been seen, and only written before the next
    // non-blank. "  a \t b  " becomes "a b".
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> canonical_headers(const HeaderList& headers) {
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(headers.size());
    for (const auto& [name, value] : headers) {
        out.emplace_back(util::ascii_lower(name), trim_value(value));
    }
    // Sorted by name only; stable, so headers sharing a name keep their input order.
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return out;
}

std::string signed_header_names(const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out;
    for (const auto& h : headers) {
        if (!out.empty()) {
            out += ';';
        }
        out += h.first;
    }
    return out;
}

} // namespace

// With keep_slash false, "a b/c" becomes "a%20b%2Fc"; with keep_slash true, "a%20b/c".
std::string uri_encode(std::string_view bytes, bool keep_slash) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (unreserved(c) || (keep_slash && c == '/')) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

std::string object_path(std::string_view bucket, std::string_view key) {
    // object_path("bk", "a b/c") gives "/bk/a%20b/c"; an empty key gives just "/bk".
    std::string path = "/" + uri_encode(bucket, true);
    if (!key.empty()) {
        path += '/';
        path += uri_encode(key, true);
    }
    return path;
}

std::string canonical_query_string(const QueryParams& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query) {
        encoded.emplace_back(uri_encode(name, false), uri_encode(value, false));
    }
    // Sorted on the encoded texts, by name and then by value for equal names, as SigV4 orders the
    // query.
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) {
            out += '&';
        }
        out += name;
        out += '=';
        out += value;
    }
    return out;
}

std::string amz_date(std::time_t t) {
    std::tm tm{};
    // gmtime_r gives UTC. The 16-character result fits the 32-byte buffer.
    gmtime_r(&t, &tm);
    std::array<char, 32> buf{};
    std::strftime(buf.data(), buf.size(), "%Y%m%dT%H%M%SZ", &tm);
    return buf.data();
}

std::string sigv4_canonical_request(const SigV4Request& request) {
    const auto headers = canonical_headers(request.headers);
    std::string out;
    out += request.method;
    out += '\n';
    out += request.canonical_uri;
    out += '\n';
    out += request.canonical_query;
    out += '\n';
    for (const auto& [name, value] : headers) {
        out += name;
        out += ':';
        out += value;
        out += '\n';
    }
    // The header block ends with an empty line before the signed-header list, as the canonical
    // request format requires.
    out += '\n';
    out += signed_header_names(headers);
    out += '\n';
    out += request.payload_hash;
    return out;
}

std::string sigv4_authorization(const SigV4Request& request, const SigV4Credentials& credentials) {
    // The first 8 characters of the x-amz-date value are its YYYYMMDD day, which opens the
    // credential scope.
    const std::string_view date = request.amz_date.substr(0, 8);
    const std::string scope = std::string(date) + "/" + std::string(credentials.region) + "/" +
                              std::string(credentials.service) + "/aws4_request";
    const std::string string_to_sign = "AWS4-HMAC-SHA256\n" + std::string(request.amz_date) + "\n" +
                                       scope + "\n" + sha256_hex(sigv4_canonical_request(request));

    // The secret prefixed with "AWS4" keys the first HMAC, over the day. It is wiped right after
    // that use.
    std::string secret = "AWS4" + std::string(credentials.secret_key);
    Mac k = hmac(secret, date);
    util::wipe(secret);
    Mac next = hmac(view(k), credentials.region);
    // Each step's MAC keys the next: day, then region, then service, then "aws4_request".
    k = next;
    next = hmac(view(k), credentials.service);
    k = next;
    next = hmac(view(k), "aws4_request");
    k = next;
    const Mac signature = hmac(view(k), string_to_sign);
    // Both the signing key and the last step are wiped; only the signature is kept.
    util::wipe(k.data(), k.size());
    util::wipe(next.data(), next.size());

    // SignedHeaders is rebuilt from the same canonical_headers, so it matches the list in the
    // signed canonical request.
    return "AWS4-HMAC-SHA256 Credential=" + std::string(credentials.access_key) + "/" + scope +
           ", SignedHeaders=" + signed_header_names(canonical_headers(request.headers)) +
           ", Signature=" + util::to_hex(signature);
}

} // namespace varnholt::store
