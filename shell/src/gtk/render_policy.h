#pragma once
// How the page is drawn. Without a GPU, WebKit's compositor renders every frame through
// software GL: an idle window would spend a CPU core redrawing and carry the GL stack's memory.
#include <filesystem>

namespace varnholt::shell::gtk {

// Whether a DRM render node in dri_dir can be opened by this user, i.e. whether hardware
// rendering is there at all (a node the user may not open leaves only software GL as well).
bool gpu_render_node_available(const std::filesystem::path& dri_dir = "/dev/dri");

} // namespace varnholt::shell::gtk
