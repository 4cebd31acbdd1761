#pragma once
// What a test run's command line sets. Only a run with "--automation" reads the other flags:
// whoever starts such a run drives its page completely anyway, so they give nothing more.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "util/json.h"

namespace varnholt::shell::automation {

struct Options {
    bool enabled = false; // "--automation": a WebDriver session drives window main
    // "--update-endpoint=URL", "--update-pubkey=KEY": the release source in place of the built-in
    std::optional<std::string> update_endpoint;
    std::optional<std::string> update_pubkey;
    // "--breach-range-service=ORIGIN": the range server the policy admits in place of the built-in
    std::optional<std::string> breach_range_service;
    // "--automation-intervals=refresh:3000,stale_lock_sweep:1000": the page's shortened intervals
    // by name, in milliseconds; the page takes only values below its own
    std::optional<util::Json> intervals;
};

// The options among the arguments after the program's name; of a flag given twice the last counts.
// A malformed value fails the run, which must not go on with the real settings. Errors:
// "--automation-intervals takes name:milliseconds pairs separated by commas",
// "--breach-range-service must be an http(s) origin".
std::expected<Options, std::string> read_options(const std::vector<std::string>& args);

// What the page finds in window.__varnholt_automation: {"breach_range_service", "intervals"},
// each only when given.
util::Json page_settings(const Options& options);

} // namespace varnholt::shell::automation
