#include "app/permissions.h"

#include <gtest/gtest.h>

namespace varnholt::shell::app {
namespace {

TEST(Permissions, OpenerTakesOnlyWebMailAndPhoneAddresses) {
    for (const char* ok :
         {"https://example.com/signup", "HTTP://example.com", "mailto:a@b.c", "tel:+301234"}) {
        EXPECT_TRUE(check_openable_url(ok)) << ok;
    }
    for (const char* bad :
         {"file:///etc/passwd", "javascript:alert(1)", "smb://host/share", "https:", "https://",
          "/usr/bin/xterm", "https://a b", "", "varnholt://localhost/"}) {
        auto r = check_openable_url(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "Only http, https, mailto and tel addresses can be opened");
    }
}

TEST(Permissions, FileWritesNeedAPathFromASaveDialog) {
    SaveDialogGrants grants;
    EXPECT_FALSE(grants.check("/home/u/varnholt-audit-2026-01-01.csv"));
    grants.grant("/home/u/varnholt-audit-2026-01-01.csv");
    EXPECT_TRUE(grants.check("/home/u/varnholt-audit-2026-01-01.csv"));
    for (const char* other : {"/home/u/.bashrc", "/home/u/./varnholt-audit-2026-01-01.csv",
                              "/home/u/varnholt-audit-2026-01-01.csv/../.bashrc"}) {
        auto r = grants.check(other);
        ASSERT_FALSE(r) << other;
        EXPECT_EQ(r.error(), "Writing is allowed only to a file chosen in a save dialog");
    }
}

} // namespace
} // namespace varnholt::shell::app
