#pragma once
// Owners for libcurl's handles, so no early return or exception leaks one.
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <curl/curl.h>

namespace varnholt::net {

struct CurlEasyFree {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlMultiFree {
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct CurlShareFree {
    void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
struct CurlUrlFree {
    void operator()(CURLU* u) const noexcept { curl_url_cleanup(u); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyFree>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiFree>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareFree>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlFree>;

// A URL taken apart by libcurl's own parser, so every caller reads it as the transfer will.
class ParsedUrl {
  public:
    // nullopt when libcurl refuses the text (or has no memory). `flags`: curl_url_set's.
    static std::optional<ParsedUrl> parse(const std::string& url, unsigned flags = 0) {
        CurlUrl handle(curl_url());
        if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) {
            return std::nullopt;
        }
        return ParsedUrl(std::move(handle));
    }
    // The part as written (not decoded), or nullopt when the URL has none.
    std::optional<std::string> part(CURLUPart which, unsigned flags = 0) const {
        char* out = nullptr;
        if (curl_url_get(m_url.get(), which, &out, flags) != CURLUE_OK || out == nullptr) {
            return std::nullopt;
        }
        std::string s(out);
        curl_free(out);
        return s;
    }

  private:
    explicit ParsedUrl(CurlUrl url) : m_url(std::move(url)) {}
    CurlUrl m_url;
};

// A header list that grows in place; append failures keep the list as it was and are reported.
class CurlHeaders {
  public:
    // False when libcurl could not take the line (out of memory).
    bool add(const std::string& line) {
        curl_slist* grown = curl_slist_append(m_list.get(), line.c_str());
        if (grown == nullptr) {
            return false;
        }
        if (!m_list) {
            m_list.reset(grown); // later lines are appended behind the same head
        }
        return true;
    }
    curl_slist* get() const noexcept { return m_list.get(); }

  private:
    std::unique_ptr<curl_slist, CurlSlistFree> m_list;
};

} // namespace varnholt::net
