#pragma once
// AWS Signature Version 4 for S3, and the percent-encoding that makes the signed path and query
// exactly the ones sent. S3 signs the path as sent (it is not encoded a second time).
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace varnholt::store {

using QueryParams = std::vector<std::pair<std::string, std::string>>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Percent-encodes every byte except A-Z a-z 0-9 - _ . ~ (and '/' when keep_slash), upper-case hex.
std::string uri_encode(std::string_view bytes, bool keep_slash);

// "/" + bucket, then "/" + key when the key is not empty; both encoded with '/' kept.
std::string object_path(std::string_view bucket, std::string_view key);

// name=value pairs of the encoded names and values ('/' encoded too), sorted, joined with '&'.
// The client sends exactly this text as the query, so what is signed is what is sent.
std::string canonical_query_string(const QueryParams& query);

// "YYYYMMDDTHHMMSSZ" of a UTC instant.
std::string amz_date(std::time_t t);

struct SigV4Credentials {
    std::string_view access_key;
    std::string_view secret_key;
    std::string_view region;
    std::string_view service = "s3";
};

struct SigV4Request {
    std::string_view method;
    std::string_view canonical_uri;   // the encoded path as sent
    std::string_view canonical_query; // canonical_query_string() of the parameters
    HeaderList headers;               // every header to sign, host and x-amz-date included
    std::string_view payload_hash;    // hex SHA-256 of the body (also sent as x-amz-content-sha256)
    std::string_view amz_date;        // the x-amz-date value
};

// The canonical request text (header names lower-cased, values trimmed, sorted by name).
std::string sigv4_canonical_request(const SigV4Request& request);

// "AWS4-HMAC-SHA256 Credential=…, SignedHeaders=…, Signature=…". Never fails.
std::string sigv4_authorization(const SigV4Request& request, const SigV4Credentials& credentials);

} // namespace varnholt::store
