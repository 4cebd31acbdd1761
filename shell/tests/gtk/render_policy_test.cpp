#include <fstream>

#include <gtest/gtest.h>

#include "gtk/render_policy.h"

namespace varnholt::shell::gtk {
namespace {

namespace fs = std::filesystem;

TEST(RenderPolicy, OnlyAnOpenableRenderNodeCountsAsAGpu) {
    const fs::path dir = fs::temp_directory_path() / ("varnholt-dri-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    EXPECT_FALSE(gpu_render_node_available(dir)); // no /dev/dri at all, as in a plain VM

    fs::create_directories(dir);
    std::ofstream(dir / "card0").put('x'); // a display controller alone renders nothing
    EXPECT_FALSE(gpu_render_node_available(dir));

    std::ofstream(dir / "renderD128").put('x');
    EXPECT_TRUE(gpu_render_node_available(dir));
    fs::remove_all(dir);
}

} // namespace
} // namespace varnholt::shell::gtk
