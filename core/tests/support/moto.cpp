/*
 * Finds the shared moto server and talks to it directly through libcurl, which signs each request
 * with its own SigV4 support and the fixed test credentials. unique_bucket_name and
 * create_test_bucket build on raw_s3_request to give each test a bucket of its own.
 */
#include "support/moto.h"

#include <atomic>
#include <cctype>
#include <cstring>
#include <fstream>
#include <unistd.h>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace varnholt::test {

std::string endpoint_from_port_file(const std::string& port_file, const std::string& server) {
    std::ifstream in(port_file);
    std::string port;
    in >> port;
    if (port.empty()) {
        ADD_FAILURE() << server << " is not running (no port file at " << port_file << ")";
        // The test is already marked failed; the caller still gets a well-formed endpoint on port
        // 1 and carries on.
        return "http://127.0.0.1:1";
    }
    return "http://127.0.0.1:" + port;
}

std::string moto_endpoint() {
    if (const char* env = std::getenv("VARNHOLT_MOTO_ENDPOINT"); env && *env) {
        return env;
    }
    return endpoint_from_port_file(VARNHOLT_MOTO_PORT_FILE, "moto");
}

namespace {
size_t collect(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    // Returning the full byte count tells curl the data was consumed; any other value aborts the
    // transfer.
    return size * n;
}
struct ReadState {
    const std::string* body;
    size_t offset = 0;
};
size_t feed(char* buf, size_t size, size_t n, void* user) {
    auto* st = static_cast<ReadState*>(user);
    // Copies at most what remains of the body; returning 0 once the body is used up tells curl the
    // upload is complete.
    size_t len = std::min(size * n, st->body->size() - st->offset);
    std::memcpy(buf, st->body->data() + st->offset, len);
    st->offset += len;
    return len;
}
} // namespace

long raw_s3_request(const std::string& method, const std::string& path, const std::string& body,
                    std::string* out) {
    CURL* h = curl_easy_init();
    std::string url = moto_endpoint() + path;
    std::string sink;
    ReadState rs{&body};
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_AWS_SIGV4, "aws:amz:us-east-1:s3");
    curl_easy_setopt(h, CURLOPT_USERPWD, "testing:testing");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    // A header with an empty value removes the one curl would add itself, so there is no Expect:
    // 100-continue wait and no default Content-Type.
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    headers = curl_slist_append(headers, "Content-Type:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    if (method == "PUT") {
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, feed);
        curl_easy_setopt(h, CURLOPT_READDATA, &rs);
        // Giving the size up front makes curl send a Content-Length instead of a chunked body.
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    long status = 0;
    // The status stays 0 when the transfer itself fails, which tells the caller that no answer
    // came, as opposed to an HTTP error.
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    if (out) {
        *out = std::move(sink);
    }
    return status;
}

std::string unique_bucket_name() {
    static std::atomic<int> counter{0};
    std::string name = "t";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        // Keeps only letters and digits, lower-cased: suite "Store" with test "Put_Get" gives
        // "tstoreputget".
        for (char c : std::string(info->test_suite_name()) + "-" + info->name()) {
            if (std::isalnum(static_cast<unsigned char>(c))) {
                name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
        }
    }
    // The prefix is cut to 40 characters, and then the process id and a counter for this process
    // make it unique across parallel test processes and repeated calls, as in
    // "tstoreputget-4242-0".
    return name.substr(0, 40) + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

std::string create_test_bucket() {
    const std::string name = unique_bucket_name();
    // A PUT on "/name" with an empty body creates the bucket.
    long status = raw_s3_request("PUT", "/" + name, "");
    EXPECT_EQ(status, 200) << "creating bucket " << name;
    return name;
}

} // namespace varnholt::test
