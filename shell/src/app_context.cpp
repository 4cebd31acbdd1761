/*
 * Builds the application's fixed start-up record, looks windows up by label, and runs the building
 * on an 8 MiB thread that the caller waits for, ending the process if it fails. The default window
 * icon is drawn here at run time as 32 by 32 RGBA pixels: a rounded square, anti-aliased through a
 * signed distance, with a white stroke shape blended over it.
 */
#include "app_context.h"

#include "fatal.h"
#include "version.h"

#include <pthread.h>

#include <cmath>
#include <exception>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace varnholt::shell {
namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// Distance from p to the segment a-b.
double segment_distance(double px, double py, double ax, double ay, double bx, double by) {
    const double dx = bx - ax, dy = by - ay;
    // t is the projection of p onto the line a-b, measured as a fraction of the segment. Clamping
    // it to [0,1] measures to the nearer end once p lies beyond a or b.
    double t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy);
    t = std::fmax(0.0, std::fmin(1.0, t));
    return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// A rounded square in the page's primary colour with a white "V".
WindowIcon draw_icon() {
    WindowIcon icon{};
    constexpr double r = 7.0;
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            // Each pixel is sampled at its centre, so pixel (0,0) is taken at (0.5,0.5).
            const double cx = x + 0.5, cy = y + 0.5;
            // This gives the distance beyond an inner square that extends 9 from the centre (16
            // minus the corner radius 7). For the centre pixel (15,15), |15.5-16|-9 is negative,
            // so qx is 0.
            const double qx = std::fmax(std::fabs(cx - 16.0) - (16.0 - r), 0.0);
            const double qy = std::fmax(std::fabs(cy - 16.0) - (16.0 - r), 0.0);
            // Pixel (0,0) gives qx=qy=6.5 and hypot 9.19, so corner is 2.19. A centre pixel gives
            // 0-7=-7.
            const double corner = std::hypot(qx, qy) - r; // < 0 inside
            // Coverage ramps over about one pixel. Pixel (0,0) gets max(0,0.5-2.19)=0, which is
            // fully transparent, and the centre gets min(1,7.5)=1, which is fully opaque.
            const double alpha = std::fmin(1.0, std::fmax(0.0, 0.5 - corner));
            // The nearer of the two segments, which both end at (16,23.5).
            const double stroke = std::fmin(segment_distance(cx, cy, 9.5, 9.0, 16.0, 23.5),
                                            segment_distance(cx, cy, 22.5, 9.0, 16.0, 23.5));
            // A pixel centre lying on a segment is fully white. Whiteness falls off linearly and
            // is gone at a distance of 2.2.
            const double white = std::fmin(1.0, std::fmax(0.0, 2.2 - stroke));
            auto* px = &icon[static_cast<std::size_t>((y * kIconSize + x) * 4)];
            const double base[3] = {74, 57, 42};  // the page's primary (light theme)
            for (int c = 0; c < 3; ++c) {
                // Blends the base colour toward 255. white=1 gives 255 and white=0 leaves base[c]
                // unchanged.
                px[c] = static_cast<std::uint8_t>(std::lround(base[c] + (255 - base[c]) * white));
            }
            px[3] = static_cast<std::uint8_t>(std::lround(alpha * 255));
        }
    }
    return icon;
}

} // namespace

ApplicationContext build_application_context(const AssetTable& assets) {
    ApplicationContext c;
    // A version text that is not semver throws here, which build_on_context_thread turns into a
    // fatal exit.
    auto version = parse_semver(kVersionText);
    if (!version) {
        throw std::runtime_error(version.error());
    }
    c.package = PackageInfo{
        "Varnholt", kVersionText,
        *version,   "gr.quillmoss.varnholt",
        "varnholt", "Local-first encrypted file coordination via S3-compatible storage"};
    WindowConfig main;
    main.label = "main";
    main.page = "index.html";
    main.title = c.package.product_name;
    main.width = 1200;
    main.height = 800;
    main.min_width = 800;
    main.min_height = 600;
    c.windows.push_back(main);
    c.dev_url = "http://localhost:1420";
    c.csp = content_security_policy(assets);
    // Comes from the build. When it is empty, "endpoints" stays an empty array.
    const std::string endpoint = VARNHOLT_UPDATE_ENDPOINT;
    c.updater_settings = util::Json::object();
    c.updater_settings["active"] = true;
    c.updater_settings["dialog"] = false;
    c.updater_settings["endpoints"] = util::Json::array();
    if (!endpoint.empty()) {
        c.updater_settings["endpoints"].push_back(endpoint);
    }
    c.updater_settings["pubkey"] = VARNHOLT_UPDATE_PUBKEY;
    c.capability = page_capability();
    // The capability must name exactly the one window ["main"].
    if (c.capability.windows != std::vector<std::string>{"main"}) {
        throw std::runtime_error("invalid window pattern");
    }
    c.default_icon = draw_icon();
    // Only the pointer is kept, so the asset table must outlive the context.
    c.assets = &assets;
    return c;
}

// Returns the first window with an exactly matching label, or nullptr when none matches.
const WindowConfig* find_window(const ApplicationContext& context, std::string_view label) {
    for (const auto& w : context.windows) {
        if (w.label == label) {
            return &w;
        }
    }
    return nullptr;
}

ApplicationContext build_on_context_thread(const std::function<ApplicationContext()>& builder) {
    // Job sits on the caller's stack and stays valid because the thread is joined before this
    // function returns.
    struct Job {
        const std::function<ApplicationContext()>* builder;
        std::optional<ApplicationContext> result;
        std::string failure;
    } job{&builder, std::nullopt, {}};
    // The lambda has no captures, so it converts to the function pointer pthread_create takes.
    auto body = [](void* arg) -> void* {
        auto* j = static_cast<Job*>(arg);
        // Exceptions are caught inside the thread, because one escaping the start routine would
        // call std::terminate.
        try {
            j->result = (*j->builder)();
        } catch (const std::exception& e) {
            j->failure = e.what();
        } catch (...) {
            j->failure = "unknown failure";
        }
        return nullptr;
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, body, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fatal_exit("unable to create thread with 8MiB stack");
    }
    pthread_join(thread, nullptr);
    // result is empty only when the builder threw, and failure then holds its text.
    if (!job.result) {
        fatal_exit(fmt::format("building the application context failed: {}", job.failure));
    }
    return std::move(*job.result);
}

} // namespace varnholt::shell
