/*
 * Builds the application's fixed start-up record, covering package data, the single "main" window,
 * the CSP, updater settings, capability, icon and asset table, and looks windows up by label in
 * it. The building runs on a thread of its own with an 8 MiB stack, and the caller waits for it; a
 * builder that throws ends the process through fatal_exit.
 */
#include "app/app_context.h"

#include "app/fatal.h"
#include "app/version.h"
#include "util/signal_stack.h"

#include <pthread.h>

#include <exception>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

namespace varnholt::shell::app {
namespace {

// 8 MiB, the stack size given to the builder's thread.
constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

} // namespace

ApplicationContext build_application_context(const assets::AssetTable& table) {
    ApplicationContext c;
    auto version = updater::parse_semver(kVersionText);
    // A version text that is not semver throws here; build_on_context_thread catches the throw and
    // turns it into a fatal exit.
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
    c.csp = assets::content_security_policy(table);
    // Comes from the build as a macro. When it is empty, "endpoints" stays an empty array.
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
    // Anything other than exactly ["main"] is refused here.
    if (c.capability.windows != std::vector<std::string>{"main"}) {
        throw std::runtime_error("invalid window pattern");
    }
    c.default_icon = builtin_window_icon();
    // Only the pointer is kept, so the asset table must outlive the returned context.
    c.assets = &table;
    return c;
}

// Searches linearly and returns the first window whose label matches exactly, or nullptr when none
// does.
const WindowConfig* find_window(const ApplicationContext& context, std::string_view label) {
    for (const auto& w : context.windows) {
        if (w.label == label) {
            return &w;
        }
    }
    return nullptr;
}

ApplicationContext build_on_context_thread(const std::function<ApplicationContext()>& builder) {
    // Job lives on the caller's stack. This works because the caller joins the thread before
    // returning, so the thread never touches Job after it is gone.
    struct Job {
        const std::function<ApplicationContext()>* builder;
        std::optional<ApplicationContext> result;
        std::string failure;
    } job{&builder, std::nullopt, {}};
    // The lambda captures nothing, so it converts to the plain function pointer that
    // pthread_create needs; the Job reaches it through arg.
    auto body = [](void* arg) -> void* {
        util::ensure_alt_signal_stack();
        auto* j = static_cast<Job*>(arg);
        // Every exception is caught inside the thread, because an exception escaping a thread's
        // start routine would call std::terminate.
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
    // result is empty only when the builder threw, and in that case failure holds the exception
    // text or "unknown failure".
    if (!job.result) {
        fatal_exit(fmt::format("building the application context failed: {}", job.failure));
    }
    return std::move(*job.result);
}

} // namespace varnholt::shell::app
