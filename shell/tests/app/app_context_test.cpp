#include <pthread.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "app/app_context.h"
#include "assets/assets.h"

namespace varnholt::shell::app {
namespace {

TEST(Startup, ContextBuilderFailureExitsWith101) {
    EXPECT_EXIT(build_on_context_thread(
                    []() -> ApplicationContext { throw std::runtime_error("bad window pattern"); }),
                ::testing::ExitedWithCode(101),
                "^\\[varnholt\\] building the application context failed: bad window pattern\n$");
}

TEST(Startup, ContextIsBuiltOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    ApplicationContext context = build_on_context_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        return build_application_context(assets::embedded_assets());
    });
    EXPECT_GE(stack, 8u * 1024u * 1024u);
    const WindowConfig* main = find_window(context, "main");
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->title, "Varnholt");
    EXPECT_EQ(main->width, 1200);
    EXPECT_EQ(main->height, 800);
    EXPECT_EQ(main->min_width, 800);
    EXPECT_EQ(main->min_height, 600);
    EXPECT_EQ(context.package.version_text, "1.1.3");
    EXPECT_EQ(context.package.identifier, "gr.quillmoss.varnholt");
}

} // namespace
} // namespace varnholt::shell::app
