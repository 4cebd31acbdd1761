#pragma once
// The page's commands of the updater service. Each runs on a pool worker, never on the caller's
// (the GTK main) thread, and one at a time.
//   plugin:updater|check                {} → null (no newer release) or {version, notes, pub_date};
//                                        the offer is remembered for the commands below
//   plugin:updater|download             {} → null once the offered release is downloaded and
//                                        verified beside the executable (not yet installed)
//   plugin:updater|install              {} → null once the downloaded release replaced the
//                                        executable
//   plugin:updater|download_and_install {} → both in one
// A failure rejects with its reason. While downloading, the page event "updater_download" carries
// {"event":"Started","data":{"contentLength":N|null}}, then {"event":"Progress","data":
// {"chunkLength":N}} per piece of the body, then {"event":"Finished"}.
#include <memory>
#include <mutex>
#include <optional>

#include "bridge/page_calls.h"
#include "session/services.h"
#include "updater/updater.h"

namespace varnholt::shell::bridge {

inline constexpr const char* kUpdaterDownloadEvent = "updater_download";

class UpdaterService {
  public:
    explicit UpdaterService(session::EventSink& events) : m_events(events) {}

    // The updater is made once the application context exists, after the commands were
    // registered; a call before that (none can come before the window) is refused.
    void configure(std::unique_ptr<updater::Updater> updater);

    void register_commands(ServiceRegistry& registry);

  private:
    using Step = session::CommandResult (UpdaterService::*)();
    void run(Step step, commands::ReplyFn reply);
    session::CommandResult check();
    session::CommandResult download();
    session::CommandResult install();
    session::CommandResult download_and_install();

    session::EventSink& m_events;
    std::mutex m_mutex; // held for a whole command
    std::unique_ptr<updater::Updater> m_updater;
    std::optional<updater::UpdateOffer> m_offer;
    std::optional<updater::VerifiedRelease> m_downloaded;
};

} // namespace varnholt::shell::bridge
