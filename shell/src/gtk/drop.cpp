/*
 * Connects a WebKit view's GTK drag-and-drop signals to a DragTracker and sends the resulting
 * events to the page through an EventSink. Drags without a file list are left to WebKit. The
 * per-view DropReports is stored as object data on the view and deleted with it. The file also
 * drives a synthetic file drag: a SyntheticDrag owns an invisible source widget and a GDK drag
 * context, and a chain of timed steps moves it over the view's middle, then drops or aborts.
 * end_drag reports the result once and frees the drag on idle.
 */
#include "gtk/drop.h"

#include <memory>

#include "gtk/drag_model.h"
#include "util/c_callback.h"

namespace varnholt::shell::gtk {
namespace {

// Holds the state shared by the four drag handlers of one view.
struct DropReports {
    session::EventSink* sink = nullptr;
    DragTracker tracker;
    // Id of the queued idle settle, or 0 when none; it is removed when the view goes.
    guint settle_source = 0;
    // The drop whose data was asked for: its data-received is ours, any other is WebKit's.
    GdkDragContext* asked = nullptr;

    void report(DragKind kind, const std::vector<std::string>& paths = {}) {
        sink->emit(kDragEvent, drag_payload(kind, paths));
    }
};

// Returns a fresh target list holding only the URI-list targets, which the caller unrefs.
GtkTargetList* uri_targets() {
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(list, 0);
    return list;
}

GdkAtom uri_target(GtkWidget* widget, GdkDragContext* context) {
    GtkTargetList* list = uri_targets();
    // Yields GDK_NONE when the drag offers no URI list.
    GdkAtom target = gtk_drag_dest_find_target(widget, context, list);
    gtk_target_list_unref(list);
    return target;
}

gboolean on_motion(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer d) noexcept {
    auto* reports = static_cast<DropReports*>(d);
    if (uri_target(w, c) == GDK_NONE) {
        return FALSE; // no file list: WebKit's, as a drag inside the page is
    }
    const DragKind kind = reports->tracker.motion();
    util::c_callback("drag motion", nullptr, [&] { reports->report(kind); });
    // Accepts the drag as a copy at this event's time stamp.
    gdk_drag_status(c, GDK_ACTION_COPY, time);
    return TRUE;
}

void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer d) noexcept {
    auto* reports = static_cast<DropReports*>(d);
    // Returns early when the tracker has no leave to wait for or an idle is already queued.
    if (!reports->tracker.leave() || reports->settle_source != 0) {
        return;
    }
    reports->settle_source = g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            auto* r = static_cast<DropReports*>(data);
            // Cleared first, since returning G_SOURCE_REMOVE removes the source.
            r->settle_source = 0;
            if (auto kind = r->tracker.settle()) {
                util::c_callback("drag leave", nullptr, [&] { r->report(*kind); });
            }
            return G_SOURCE_REMOVE;
        },
        reports);
}

gboolean on_drop(GtkWidget* w, GdkDragContext* c, gint, gint, guint time, gpointer d) noexcept {
    auto* reports = static_cast<DropReports*>(d);
    const GdkAtom target = uri_target(w, c);
    if (target == GDK_NONE) {
        return FALSE;
    }
    reports->tracker.drop_started();
    // Remembers this context, so on_data handles only the data it asked for.
    reports->asked = c;
    gtk_drag_get_data(w, c, target, time);
    return TRUE;
}

void on_data(GtkWidget* w, GdkDragContext* c, gint, gint, GtkSelectionData* data, guint, guint time,
             gpointer d) noexcept {
    auto* reports = static_cast<DropReports*>(d);
    // Data for any other context goes on to WebKit.
    if (c != reports->asked) {
        return;
    }
    reports->asked = nullptr;
    // May be NULL when the data holds no URI list; the report then carries no paths.
    gchar** list = gtk_selection_data_get_uris(data);
    const DragKind kind = reports->tracker.dropped();
    std::exception_ptr failed;
    util::c_callback("drop", &failed, [&] {
        std::vector<std::string> uris;
        for (gchar** u = list; u != nullptr && *u != nullptr; ++u) {
            uris.emplace_back(*u);
        }
        // Also when the list could not be read: the page's overlay goes, nothing is uploaded.
        reports->report(kind, local_paths(uris));
    });
    // Reports success only when a list was read and the report did not fail; FALSE means the drop
    // is never a move.
    gtk_drag_finish(c, list != nullptr && !failed, FALSE, time);
    g_strfreev(list);
    // Stops the signal here so the default handler does not also take the drop.
    g_signal_stop_emission_by_name(w, "drag-data-received");
}

// A drag that the automation mode makes. The source is an invisible widget owning the drag's
// selection (XdndSelection), which answers the drop's request with the URI list.
struct SyntheticDrag {
    GtkWidget* view = nullptr;
    GtkWidget* source = nullptr;
    GdkDragContext* context = nullptr;
    GdkWindow* dest = nullptr;
    GdkDragProtocol protocol = GDK_DRAG_PROTO_NONE;
    std::vector<std::string> uris;
    bool drop = true;
    gint x_root = 0;
    gint y_root = 0;
    // Index of the next take_step case.
    int step = 0;
    // Id of the pending step timeout, or 0 when none.
    guint timer = 0;
    // Set by the first end_drag, so later ends report nothing.
    bool ended = false;
    bool dropped = false; // the destination finished the drop
    DragDone done;

    // Stops the step timer, then unhooks this drag's handlers from the context before aborting, so
    // cancel or dnd-finished cannot reach end_drag again. Only then is the drag finished, the
    // source destroyed and the view's reference dropped.
    ~SyntheticDrag() {
        if (timer != 0) {
            g_source_remove(timer);
        }
        if (context != nullptr) {
            g_signal_handlers_disconnect_by_data(context, this);
            if (!dropped) {
                gdk_drag_abort(context, GDK_CURRENT_TIME); // the window hears its leave
            }
            gdk_drag_drop_done(context, dropped); // releases the pointer grab of the drag
            g_object_unref(context);
        }
        if (source != nullptr) {
            gtk_widget_destroy(source);
        }
        g_object_unref(view);
    }
};

constexpr guint kStepMs = 60;
constexpr guint kDropWaitMs = 10'000;

// dnd-finished, cancel, the last step or a failed offer may each end the drag; only the first
// reports. done is moved out so it runs once, and the delete waits for an idle of the main loop.
void end_drag(SyntheticDrag* drag, std::expected<void, std::string> result) noexcept {
    if (drag->ended) {
        return;
    }
    drag->ended = true;
    DragDone done = std::move(drag->done);
    // Not from inside a GDK signal of the context that is being released.
    g_idle_add(
        [](gpointer data) noexcept -> gboolean {
            delete static_cast<SyntheticDrag*>(data);
            return G_SOURCE_REMOVE;
        },
        drag);
    util::c_callback("synthetic drag", nullptr, [&] { done(std::move(result)); });
}

void schedule(SyntheticDrag* drag, guint ms);
void take_step(SyntheticDrag* drag);

// Sends a motion at the saved root point shifted dx pixels right, offering only copy.
void move_over(SyntheticDrag* drag, gint dx) {
    gdk_drag_motion(drag->context, drag->dest, drag->protocol, drag->x_root + dx, drag->y_root,
                    GDK_ACTION_COPY, GDK_ACTION_COPY, GDK_CURRENT_TIME);
}

// The drag's selection is the protocol's (XdndSelection), known from the first motion on; the
// destination asks for it only at the drop.
std::expected<void, std::string> offer_selection(SyntheticDrag* drag) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    const GdkAtom selection = gdk_drag_get_selection(drag->context);
    gtk_selection_add_target(drag->source, selection, uri_list, 0);
    // The handler builds a NULL-terminated array pointing into uris, which outlive the call.
    g_signal_connect(
        drag->source, "selection-get",
        G_CALLBACK(+[](GtkWidget*, GtkSelectionData* data, guint, guint, gpointer d) noexcept {
            util::c_callback("synthetic drag data", nullptr, [&] {
                auto* self = static_cast<SyntheticDrag*>(d);
                std::vector<gchar*> list;
                for (auto& u : self->uris) {
                    list.push_back(u.data());
                }
                list.push_back(nullptr);
                gtk_selection_data_set_uris(data, list.data());
            });
        }),
        drag);
    if (!gtk_selection_owner_set(drag->source, selection, GDK_CURRENT_TIME)) {
        return std::unexpected(std::string("the drag's selection could not be taken"));
    }
    return {};
}

// Clears the timer id first, because returning G_SOURCE_REMOVE ends this timeout.
gboolean next_step(gpointer data) noexcept {
    auto* drag = static_cast<SyntheticDrag*>(data);
    drag->timer = 0;
    util::c_callback("synthetic drag", nullptr, [&] { take_step(drag); });
    return G_SOURCE_REMOVE;
}

// Step 0 enters at the middle and takes the selection, and step 1 moves 4 pixels so the
// destination sees a motion after the enter. Step 2 drops or aborts, and the step after ends the
// drag. For a drop it fails when no dnd-finished came within 10 seconds; after an abort it reports
// success.
void take_step(SyntheticDrag* drag) {
    switch (drag->step++) {
    case 0:
        move_over(drag, 0);
        if (auto offered = offer_selection(drag); !offered) {
            end_drag(drag, std::move(offered));
            break;
        }
        schedule(drag, kStepMs);
        break;
    case 1:
        move_over(drag, 4);
        schedule(drag, kStepMs);
        break;
    case 2:
        if (drag->drop) {
            gdk_drag_drop(drag->context, GDK_CURRENT_TIME);
            // The destination's finish ends it ("dnd-finished"); this only bounds the wait.
            schedule(drag, kDropWaitMs);
        } else {
            // The cancel handler ignores a cancel following this abort, since drop is false.
            gdk_drag_abort(drag->context, GDK_CURRENT_TIME);
            schedule(drag, kStepMs);
        }
        break;
    default:
        end_drag(drag, drag->drop ? std::expected<void, std::string>(std::unexpected(
                                        std::string("the drop was not taken by the window")))
                                  : std::expected<void, std::string>());
        break;
    }
}

// Keeps the id so the destructor can remove a timer that is still pending.
void schedule(SyntheticDrag* drag, guint ms) {
    drag->timer = g_timeout_add(ms, next_step, drag);
}

std::expected<void, std::string> start_drag(SyntheticDrag* drag) {
    // Computes the drag's point as the view's centre in root coordinates: a 800x600 view at
    // (10,20) in a toplevel whose origin is (100,50) gives (400,300), then (410,320), then
    // (510,370).
    GtkWidget* top = gtk_widget_get_toplevel(drag->view);
    GdkWindow* top_window = gtk_widget_get_window(top);
    if (top_window == nullptr || !gtk_widget_get_mapped(drag->view)) {
        return std::unexpected(std::string("the window is not shown"));
    }
    gint x = 0, y = 0, ox = 0, oy = 0;
    gtk_widget_translate_coordinates(drag->view, top,
                                     gtk_widget_get_allocated_width(drag->view) / 2,
                                     gtk_widget_get_allocated_height(drag->view) / 2, &x, &y);
    gdk_window_get_origin(top_window, &ox, &oy);
    drag->x_root = ox + x;
    drag->y_root = oy + y;

    drag->source = gtk_invisible_new();
    gtk_widget_realize(drag->source);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    GList* targets = g_list_append(nullptr, uri_list);
    // The drag starts from the invisible widget's window and offers only text/uri-list.
    drag->context = gdk_drag_begin(gtk_widget_get_window(drag->source), targets);
    g_list_free(targets);
    if (drag->context == nullptr) {
        return std::unexpected(std::string("a drag could not be started"));
    }
    // Finds the window and protocol under that point; without them nothing could receive the drop.
    gdk_drag_find_window_for_screen(drag->context, gdk_drag_context_get_drag_window(drag->context),
                                    gtk_widget_get_screen(drag->view), drag->x_root, drag->y_root,
                                    &drag->dest, &drag->protocol);
    if (drag->dest == nullptr || drag->protocol == GDK_DRAG_PROTO_NONE) {
        return std::unexpected(std::string("no drop target under the middle of the window"));
    }
    // The destination finished the drop, so the drag ends with success.
    g_signal_connect(drag->context, "dnd-finished",
                     G_CALLBACK(+[](GdkDragContext*, gpointer d) noexcept {
                         auto* self = static_cast<SyntheticDrag*>(d);
                         self->dropped = true;
                         end_drag(self, {});
                     }),
                     drag);
    g_signal_connect(drag->context, "cancel",
                     G_CALLBACK(+[](GdkDragContext*, GdkDragCancelReason, gpointer d) noexcept {
                         auto* self = static_cast<SyntheticDrag*>(d);
                         // A cancel after an intended abort is the expected outcome and is left to
                         // the last step.
                         if (self->drop) {
                             util::c_callback("synthetic drag", nullptr, [&] {
                                 end_drag(self,
                                          std::unexpected(std::string("the drag was cancelled")));
                             });
                         }
                     }),
                     drag);

    // Runs the first step from the main loop, after synthesize_drag has given up ownership.
    schedule(drag, 0);
    return {};
}

} // namespace

// Keeps only URIs that map to local file names, in order; all others are skipped.
std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
    std::vector<std::string> paths;
    for (const auto& uri : uris) {
        if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            paths.emplace_back(file);
            g_free(file);
        }
    }
    return paths;
}

void attach_drop_reports(WebKitWebView* view, session::EventSink& sink) {
    auto* reports = new DropReports;
    reports->sink = &sink;
    // Frees the DropReports with the view, removing any queued settle first so that it never runs
    // on freed memory.
    g_object_set_data_full(G_OBJECT(view), "varnholt-drop-reports", reports,
                           [](gpointer d) noexcept {
                               auto* r = static_cast<DropReports*>(d);
                               if (r->settle_source != 0) {
                                   g_source_remove(r->settle_source);
                               }
                               delete r;
                           });
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), reports);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), reports);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), reports);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), reports);
}

void synthesize_drag(WebKitWebView* view, const std::vector<std::string>& paths, bool drop,
                     DragDone done) {
    auto drag = std::make_unique<SyntheticDrag>();
    drag->view = GTK_WIDGET(g_object_ref(view));
    drag->drop = drop;
    drag->done = std::move(done);
    for (const auto& p : paths) {
        GError* error = nullptr;
        gchar* uri = g_filename_to_uri(p.c_str(), nullptr, &error);
        if (uri == nullptr) {
            std::string text = error ? error->message : "not an absolute path";
            g_clear_error(&error);
            // The first path that cannot become a URI ends everything before a drag begins; done
            // is called directly.
            drag->done(std::unexpected(p + ": " + text));
            return;
        }
        drag->uris.emplace_back(uri);
        g_free(uri);
    }
    SyntheticDrag* raw = drag.get();
    if (auto started = start_drag(raw); !started) {
        // done is moved out, and the drag is destroyed before the failure is reported.
        DragDone report = std::move(raw->done);
        drag.reset();
        report(std::unexpected(started.error()));
        return;
    }
    // From here on the drag is owned by its steps until end_drag.
    drag.release(); // owned by its steps until end_drag
}

} // namespace varnholt::shell::gtk
