// Build tool: turns the 32 x 32 rendering of the icon artwork into the window's built-in image,
// a C++ source defining builtin_window_icon(). Usage: icon_embed PNG OUT.cpp
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace {

// Required width and height in pixels; with four 8-bit channels, each row of output holds 128
// values.
constexpr int kSize = 32;

int fail(const char* what, const char* detail) {
    std::fprintf(stderr, "icon_embed: %s: %s\n", what, detail);
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        return fail("usage", "icon_embed PNG OUT.cpp");
    }
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(argv[1], &error);
    if (pixbuf == nullptr) {
        // The message is read before the error is freed, and the 1 returned by fail becomes the
        // exit status.
        const int rc = fail(argv[1], error->message);
        g_error_free(error);
        return rc;
    }
    // GdkPixbuf keeps straight (not premultiplied) alpha, as the shell's image expects.
    if (gdk_pixbuf_get_width(pixbuf) != kSize || gdk_pixbuf_get_height(pixbuf) != kSize ||
        gdk_pixbuf_get_n_channels(pixbuf) != 4 || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
        g_object_unref(pixbuf);
        return fail(argv[1], "not a 32 x 32 RGBA image");
    }
    // Rows may be padded, so each row starts at y times the row stride rather than y times 128.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
    std::ostringstream out;
    out << "// Generated from packaging/icon.svg by icon_embed; edit the artwork, not this file.\n"
           "#include \"app/app_context.h\"\n\n"
           "namespace varnholt::shell::app {\n\n"
           "WindowIcon builtin_window_icon() {\n"
           "    static constexpr WindowIcon kIcon = {\n";
    for (int y = 0; y < kSize; ++y) {
        out << "       ";
        for (int x = 0; x < kSize * 4; ++x) {
            // Each byte is cast to unsigned so it prints as a decimal number rather than as a
            // character.
            out << ' ' << static_cast<unsigned>(pixels[y * stride + x]) << ',';
        }
        out << '\n';
    }
    out << "    };\n    return kIcon;\n}\n\n} // namespace varnholt::shell::app\n";
    g_object_unref(pixbuf);
    // The output file is opened only after the image has passed its checks, so a rejected input
    // leaves no partial file.
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    // Closing before the check makes a failure to flush show up in the stream state.
    file.close();
    if (!file) {
        return fail(argv[2], "cannot be written");
    }
    return 0;
}
