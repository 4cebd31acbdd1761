/*
 * Runs the page's updater commands on pool workers against one updater::Updater, remembering
 * between commands what check offered and what download verified. Each command holds m_mutex for
 * its whole run, so commands execute one at a time and each sees the state the previous one left.
 * check sets m_offer, download needs it and fills m_downloaded, and install consumes that and
 * clears both. Failures travel to the page as the unexpected side of the CommandResult, carrying
 * their text.
 */
#include "bridge/updater_service.h"

#include <exception>

#include "runtime/pool.h"

namespace varnholt::shell::bridge {
namespace {

using util::Json;

session::CommandResult failure(std::string text) {
    return std::unexpected(std::move(text));
}

} // namespace

void UpdaterService::configure(std::unique_ptr<updater::Updater> updater) {
    std::lock_guard lock(m_mutex);
    m_updater = std::move(updater);
}

void UpdaterService::register_commands(ServiceRegistry& registry) {
    const std::pair<const char*, Step> commands[] = {
        {"plugin:updater|check", &UpdaterService::check},
        {"plugin:updater|download", &UpdaterService::download},
        {"plugin:updater|install", &UpdaterService::install},
        {"plugin:updater|download_and_install", &UpdaterService::download_and_install},
    };
    for (const auto& [key, step] : commands) {
        // The command's arguments are ignored; each key only selects the member step that run
        // calls later on a worker.
        registry.add(key, [this, step](const Json&, commands::ReplyFn reply) {
            run(step, std::move(reply));
        });
    }
}

void UpdaterService::run(Step step, commands::ReplyFn reply) {
    runtime::TaskPool::shared().spawn([this, step, reply = std::move(reply)] {
        // This default is what the page gets when the step throws something that is not a
        // std::exception.
        session::CommandResult result = failure("the updater failed");
        try {
            std::lock_guard lock(m_mutex);
            // Until configure has supplied an updater, every command is refused here without
            // touching m_offer or m_downloaded.
            result = m_updater ? (this->*step)() : failure("the updater is not ready yet");
        } catch (const std::exception& e) {
            result = failure(e.what());
        } catch (...) {
        }
        reply(std::move(result));
    });
}

session::CommandResult UpdaterService::check() {
    auto offer = m_updater->check();
    if (!offer) {
        return failure(offer.error());
    }
    // A successful check replaces the remembered offer, so one that finds no newer release clears
    // an earlier offer and a following download is refused; a failed check returned above and kept
    // the old offer.
    m_offer = *offer;
    if (!m_offer) {
        return Json(nullptr);
    }
    Json reply = Json::object();
    reply["version"] = m_offer->version;
    reply["notes"] = m_offer->notes ? Json(*m_offer->notes) : Json(nullptr);
    reply["pub_date"] = m_offer->pub_date ? Json(*m_offer->pub_date) : Json(nullptr);
    return reply;
}

session::CommandResult UpdaterService::download() {
    if (!m_offer) {
        return failure("no update has been offered: check for one first");
    }
    m_downloaded.reset(); // a new download replaces one that was not installed
    auto emit = [this](Json payload) {
        m_events.emit(kUpdaterDownloadEvent, util::json_compact(payload));
    };
    updater::DownloadReports reports{
        [&](std::optional<std::uint64_t> length) {
            emit({{"event", "Started"},
                  {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
        },
        [&](std::uint64_t chunk) {
            emit({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}});
        },
        [&] {
            emit({{"event", "Finished"}});
        },
    };
    auto release = m_updater->download(*m_offer, reports);
    if (!release) {
        return failure(release.error());
    }
    m_downloaded.emplace(std::move(*release));
    return Json(nullptr);
}

session::CommandResult UpdaterService::install() {
    if (!m_downloaded) {
        return failure("no update has been downloaded");
    }
    updater::VerifiedRelease release = std::move(*m_downloaded);
    // The release leaves m_downloaded before installing, so after a failed install the page must
    // download again before another install can run.
    m_downloaded.reset();
    if (auto installed = m_updater->install(std::move(release)); !installed) {
        return failure(installed.error());
    }
    m_offer.reset();
    return Json(nullptr);
}

session::CommandResult UpdaterService::download_and_install() {
    auto downloaded = download();
    // A failed download is returned unchanged and install is not attempted.
    return downloaded ? install() : downloaded;
}

} // namespace varnholt::shell::bridge
