// The peer of the window figures: one GTK window holding one WebKitGTK web view with a line of
// text, nothing else. What the program spends above this is its own page and shell. With
// --ticking the line changes every second, as the browser's "Synced Ns ago" must: what an idle
// window that redraws one short text a second costs at the least.
#include <cstring>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace {

constexpr const char* kStill = "<!doctype html><html><body style=\"font: 16px sans-serif\">"
                               "<p>A bare web view.</p></body></html>";
constexpr const char* kTicking =
    "<!doctype html><html><body style=\"font: 16px sans-serif\"><p id=\"t\">Synced 0s ago</p>"
    "<script>let s = 0; const t = document.getElementById('t');"
    "setInterval(() => { s = (s + 1) % 60; t.textContent = 'Synced ' + s + 's ago'; }, 1000);"
    "</script></body></html>";

} // namespace

int main(int argc, char** argv) {
    const bool ticking = argc > 1 && std::strcmp(argv[1], "--ticking") == 0;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    GtkWidget* view = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), ticking ? kTicking : kStill, "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
