#include "assets/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace varnholt::shell::assets {
namespace {

std::string compress(std::string_view plain) {
    std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<std::uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::string policy_hash(std::string_view bytes) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string base64(4 * ((length + 2) / 3) + 1, '\0');
    base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest,
                                  static_cast<int>(length)));
    return "'sha256-" + base64 + "'";
}

// A small table of our own: stored bytes that are valid, corrupt, cut short or followed by junk.
class TestTable {
  public:
    TestTable() {
        add("/index.html", "text/html", compress("index page"));
        add("/about.html", "text/html", compress("about page"));
        add("/docs/index.html", "text/html", compress("docs page"));
        add("/assets/app-1.css", "text/css", compress("body{}"));
        add("/assets/a b.js", "text/javascript", compress("spaced"));
        add("/corrupt.js", "text/javascript", std::string("\x1b\xff\x00garbage", 10));
        const std::string long_text(50'000, 'x');
        add("/truncated.css", "text/css", compress(long_text).substr(0, 10));
        add("/trailing.css", "text/css", compress("body{}") + "junk");
        m_table = AssetTable{m_files, m_hashes, "https://range.example"};
    }
    const AssetTable& table() const { return m_table; }

  private:
    void add(std::string_view key, std::string_view type, std::string stored) {
        const std::string& bytes = m_stored.emplace_back(std::move(stored));
        m_files.push_back(
            {key, type, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()});
    }
    std::deque<std::string> m_stored;
    std::vector<EmbeddedAsset> m_files;
    std::vector<std::string_view> m_hashes{"'sha256-one'", "'sha256-two'"};
    AssetTable m_table;
};

TEST(LookupAsset, ResolvesRequestsWithTheFallbacks) {
    const TestTable fixture;
    struct Case {
        std::string_view request;
        std::optional<std::string_view> body;
    };
    const Case cases[] = {
        {"/", "index page"},
        {"", "index page"},
        {"/index", "index page"},
        {"/index.html", "index page"},
        {"/nope", "index page"},
        {"/assets/missing-1.js", "index page"},
        {"/about", "about page"},
        {"/about/", "about page"},
        {"/docs", "docs page"},
        {"/docs/", "docs page"},
        {"/assets/app-1.css", "body{}"},
        {"/assets/app-1.css/", "body{}"},
        {"/assets%2Fapp-1.css", "body{}"},
        {"/assets/a%20b.js", "spaced"},
        {"/%61bout", "about page"},
        {"/about%", "index page"},
        {"/%zz", "index page"},
        {"/corrupt.js", std::nullopt},
        {"/truncated.css", std::nullopt},
        {"/trailing.css", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.request));
        const auto response = lookup_asset(fixture.table(), c.request);
        ASSERT_EQ(response.has_value(), c.body.has_value());
        if (response) {
            EXPECT_EQ(response->body, *c.body);
        }
    }
}

TEST(LookupAsset, WithoutAnIndexPageAnUnknownPathGetsNoFile) {
    const std::string stored = compress("body{}");
    const EmbeddedAsset files[] = {{"/assets/app-1.css", "text/css",
                                    reinterpret_cast<const unsigned char*>(stored.data()),
                                    stored.size()}};
    const AssetTable table{files, {}, "https://range.example"};
    EXPECT_FALSE(lookup_asset(table, "/").has_value());
    EXPECT_TRUE(lookup_asset(table, "/assets/app-1.css").has_value());
}

TEST(LookupAsset, SendsThePolicyOnlyWithHtml) {
    const TestTable fixture;
    const auto page = lookup_asset(fixture.table(), "/about");
    ASSERT_TRUE(page && page->csp);
    EXPECT_EQ(page->content_type, "text/html");
    EXPECT_EQ(*page->csp, content_security_policy(fixture.table()));

    const auto style = lookup_asset(fixture.table(), "/assets/app-1.css");
    ASSERT_TRUE(style);
    EXPECT_EQ(style->content_type, "text/css");
    EXPECT_FALSE(style->csp.has_value());
    EXPECT_FALSE(lookup_asset(fixture.table(), "/assets/a%20b.js")->csp.has_value());
}

TEST(ContentSecurityPolicy, AddsTheScriptHashesToScriptSrcOnly) {
    const TestTable fixture;
    const std::string policy = content_security_policy(fixture.table());
    EXPECT_TRUE(policy.starts_with(
        "default-src 'self'; style-src 'self' 'unsafe-inline'; "
        "script-src 'self' 'sha256-one' 'sha256-two'; font-src 'self' data:; "
        "img-src 'self' data: blob:; connect-src ipc: http://ipc.localhost https://ipc.localhost "))
        << policy;
    EXPECT_TRUE(policy.ends_with(" https://range.example")) << policy;
    EXPECT_EQ(std::ranges::count(policy, ';'), 5);
}

TEST(ContentSecurityPolicy, AnotherRangeServiceTakesThePlaceOfTheTables) {
    const TestTable fixture;
    const std::string policy = content_security_policy(fixture.table(), "http://127.0.0.1:4567");
    EXPECT_TRUE(policy.ends_with(" http://127.0.0.1:4567")) << policy;
    EXPECT_EQ(policy.find("range.example"), std::string::npos) << policy;
    EXPECT_EQ(*lookup_asset(fixture.table(), "/", "http://127.0.0.1:4567")->csp, policy);
}

TEST(EmbeddedAssets, ServeTheBuiltPageWithTheHashesOfItsScripts) {
    const AssetTable& table = embedded_assets();
    const auto index = lookup_asset(table, "/");
    ASSERT_TRUE(index);
    EXPECT_NE(index->body.find("<div id=\"root\"></div>"), std::string::npos);
    ASSERT_TRUE(index->csp);
    // The policy admits the range service the page was built to ask, and only that one.
    ASSERT_TRUE(table.breach_range_service.starts_with("http")) << table.breach_range_service;
    EXPECT_TRUE(index->csp->ends_with(" " + std::string(table.breach_range_service)))
        << *index->csp;
    bool page_asks_it = false;
    for (const std::string_view hash : table.script_hashes) {
        EXPECT_NE(index->csp->find(hash), std::string::npos) << hash;
    }

    std::vector<std::string> script_hashes;
    std::string entry_hash;
    std::string bridge_hash;
    for (const EmbeddedAsset& file : table.files) {
        SCOPED_TRACE(std::string(file.path));
        const auto response = lookup_asset(table, file.path);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->content_type, file.content_type);
        EXPECT_EQ(response->csp.has_value(), file.path.ends_with(".html"));
        if (!file.path.ends_with(".js"))
            continue;
        EXPECT_EQ(response->content_type, "text/javascript");
        for (const char quote : {'"', '\'', '`'}) {
            const std::string literal = quote + std::string(table.breach_range_service) + quote;
            page_asks_it = page_asks_it || response->body.find(literal) != std::string::npos;
        }
        script_hashes.push_back(policy_hash(response->body));
        // The page's script is the module one; the classic script before it only sets the theme.
        if (index->body.find("type=\"module\" crossorigin src=\"" + std::string(file.path) +
                             "\"") != std::string::npos) {
            entry_hash = script_hashes.back();
        }
        if (file.path.starts_with("/assets/vendor-bridge-"))
            bridge_hash = script_hashes.back();
    }
    EXPECT_TRUE(page_asks_it) << "no script names " << table.breach_range_service;
    std::vector<std::string> table_hashes(table.script_hashes.begin(), table.script_hashes.end());
    ASSERT_GE(table_hashes.size(), 2u);
    EXPECT_EQ(table_hashes[0], entry_hash);
    EXPECT_EQ(table_hashes[1], bridge_hash);
    std::ranges::sort(table_hashes);
    std::ranges::sort(script_hashes);
    EXPECT_EQ(table_hashes, script_hashes);
}

} // namespace
} // namespace varnholt::shell::assets
