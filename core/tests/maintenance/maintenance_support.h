#pragma once
// Shared set-up of the maintenance tests: users and seeded files come from the file-workflow
// fixture; this adds fixed instants, raw objects and listings.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "store/manifest.h"
#include "store/s3_client.h"
#include "util/time.h"
#include "workflow/lifecycle_support.h"

namespace varnholt::test {

inline util::UtcTime at(const std::string& rfc3339) {
    auto t = util::parse_rfc3339(rfc3339);
    EXPECT_TRUE(t.has_value()) << rfc3339;
    return t ? *t : util::UtcTime{};
}

inline util::Clock fixed_clock(util::UtcTime t) {
    return [t] { return t; };
}

// The real time moved on by `seconds`: moto stamps objects with the real time, so this makes
// every object written now that much older.
inline util::Clock later_clock(std::int64_t seconds) {
    return [seconds] { return *util::add_seconds(util::system_now(), seconds); };
}

inline void put_raw(const session::Connection& c, const std::string& key, const std::string& body) {
    auto done = store::put_object(c.client(), key, body, false);
    ASSERT_TRUE(done.has_value()) << key << ": " << done.error().display();
}

inline std::vector<std::string> keys_under(const session::Connection& c,
                                           const std::string& prefix) {
    std::vector<std::string> keys;
    auto listed = store::list_object_keys(c.client(), prefix);
    EXPECT_TRUE(listed.has_value());
    if (listed) {
        for (const auto& o : *listed) {
            keys.push_back(o.key);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Stores this manifest as the workspace's (a plain save, no transaction).
inline void store_manifest(const session::Connection& c, const store::Manifest& m) {
    auto done = store::save_manifest(c.workspace(), m);
    ASSERT_TRUE(done.has_value()) << done.error().display();
}

inline store::FileEntry entry(std::string name, std::string folder, std::string content) {
    store::FileEntry e;
    e.name = std::move(name);
    e.folder = std::move(folder);
    e.size = content.size();
    e.checksum_sha256 = store::sha256_hex(content);
    e.uploaded_by = "Ann";
    e.uploaded_at = at("2024-03-01T09:30:00Z");
    e.version = 1;
    return e;
}

} // namespace varnholt::test
