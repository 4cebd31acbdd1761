/*
 * Reads a test run's settings from the command line. "--automation" anywhere after the program's
 * name turns the mode on. Only then are the other flags read, each by its last "--name=value"
 * occurrence. The range-service origin is checked to contain only origin characters and an http(s)
 * scheme, and the interval list is parsed into a JSON object of names and milliseconds.
 * page_settings turns the result into the object handed to the page.
 */
#include "automation/options.h"

#include <string_view>

#include "util/try.h"

namespace varnholt::shell::automation {
namespace {

// The value of the last "--{name}=value" after the program's name.
std::optional<std::string> flag_value(const std::vector<std::string>& args, std::string_view name) {
    // Later matches overwrite earlier ones. A bare "--name" without "=" never matches, while
    // "--name=" gives an empty string.
    std::optional<std::string> value;
    const std::string prefix = "--" + std::string(name) + "=";
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (args[i].starts_with(prefix)) {
            value = args[i].substr(prefix.size());
        }
    }
    return value;
}

std::expected<util::Json, std::string> read_intervals(std::string_view list) {
    util::Json intervals = util::Json::object();
    // Entries are split on commas. An empty list gives {}, and a trailing comma ends the loop
    // without error. "refresh:3000,stale_lock_sweep:1000" gives
    // {"refresh":3000,"stale_lock_sweep":1000}. A repeated name keeps its last value.
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view entry = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        const auto colon = entry.find(':');
        const std::string_view name = entry.substr(0, colon);
        const std::string_view ms = colon == std::string_view::npos ? "" : entry.substr(colon + 1);
        const bool name_ok =
            !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == name.npos;
        // Capping the value at nine digits (at most 999999999) keeps std::stoll within range.
        // Signs, spaces and empty values are rejected.
        const bool ms_ok =
            !ms.empty() && ms.size() < 10 && ms.find_first_not_of("0123456789") == ms.npos;
        if (!name_ok || !ms_ok) {
            return std::unexpected(std::string(
                "--automation-intervals takes name:milliseconds pairs separated by commas"));
        }
        intervals[std::string(name)] = std::stoll(std::string(ms));
    }
    return intervals;
}

// It becomes a source of the page's policy: an origin and nothing else.
bool is_plain_origin(const std::string& origin) {
    // Spaces, quotes and ";" are all outside the allowed set, so the value cannot end the
    // connect-src source list or add a directive.
    const bool plain = origin.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789.:/[]-") == std::string::npos;
    return plain && (origin.starts_with("http://") || origin.starts_with("https://"));
}

} // namespace

std::expected<Options, std::string> read_options(const std::vector<std::string>& args) {
    Options options;
    for (std::size_t i = 1; i < args.size(); ++i) {
        // The scan matches the exact argument only; "--automation=1" does not count.
        options.enabled = options.enabled || args[i] == "--automation";
    }
    // Without the mode, the other flags are ignored even when malformed.
    if (!options.enabled) {
        return options;
    }
    options.update_endpoint = flag_value(args, "update-endpoint");
    options.update_pubkey = flag_value(args, "update-pubkey");
    options.breach_range_service = flag_value(args, "breach-range-service");
    if (options.breach_range_service && !is_plain_origin(*options.breach_range_service)) {
        return std::unexpected(std::string("--breach-range-service must be an http(s) origin"));
    }
    if (auto list = flag_value(args, "automation-intervals")) {
        options.intervals = VARNHOLT_TRY(read_intervals(*list));
    }
    return options;
}

// The update endpoint and key stay out of the page's settings. With neither of the other options
// set, the result is {}.
util::Json page_settings(const Options& options) {
    util::Json settings = util::Json::object();
    if (options.breach_range_service) {
        settings["breach_range_service"] = *options.breach_range_service;
    }
    if (options.intervals) {
        settings["intervals"] = *options.intervals;
    }
    return settings;
}

} // namespace varnholt::shell::automation
