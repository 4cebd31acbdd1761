/*
 * Gives session tests an isolated home and a keychain they can control. TempHome saves HOME and
 * XDG_CONFIG_HOME in its constructor, points HOME at a fresh mkdtemp directory, and puts both back
 * in its destructor, so config.json lands under that directory. FaultyKeychain forwards reads and
 * writes to its own in-memory keychain unless a flag or an account match makes it reply with an
 * error. It counts every call to write, refused or not. sample_config, read_file and write_file
 * supply fixture settings and raw byte I/O for comparing saved files.
 */
#pragma once
// A temporary home directory for one test (HOME points at it, XDG_CONFIG_HOME is unset while it
// lives) and a keychain whose reads or writes can be made to fail.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "session/config.h"
#include "session/keychain.h"

namespace varnholt::test {

class TempHome {
  public:
    // mkdtemp replaces the trailing XXXXXX inside pattern's own buffer, which is why data() is
    // passed. The old values are saved before setenv overwrites them.
    TempHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "varnholt-home-XXXXXX");
        m_dir = ::mkdtemp(pattern.data());
        save("HOME", m_old_home);
        save("XDG_CONFIG_HOME", m_old_xdg);
        ::setenv("HOME", m_dir.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }
    // The environment is restored first. owner_all is then added so a test that made a folder
    // unreadable or unwritable can still be removed. The error_code overloads keep the destructor
    // from throwing.
    ~TempHome() {
        restore("HOME", m_old_home);
        restore("XDG_CONFIG_HOME", m_old_xdg);
        std::error_code ec;
        std::filesystem::permissions(m_dir, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(m_dir, ec);
    }
    // A copy would run a second destructor that restores the environment and deletes the same
    // directory again.
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path config_file() const { return m_dir / ".varnholt" / "config.json"; }

  private:
    // Leaves slot empty when the variable is unset, which restore reads as unsetting it again.
    static void save(const char* name, std::optional<std::string>& slot) {
        if (const char* v = std::getenv(name)) {
            slot = v;
        }
    }
    static void restore(const char* name, const std::optional<std::string>& slot) {
        if (slot) {
            ::setenv(name, slot->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path m_dir;
    std::optional<std::string> m_old_home;
    std::optional<std::string> m_old_xdg;
};

// Settings with quotes and non-ASCII text; the workspace directory left at its default.
inline session::SavedConfig sample_config() {
    session::SavedConfig c;
    c.endpoint = "https://s3.eu-central-1.example.net";
    c.bucket = "team-files";
    c.access_key = "AKIAEXAMPLE";
    c.secret_key = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
    c.region = "eu-central-1";
    c.display_name = "Zoë \"Z\" Åström";
    c.default_lock_type = "timed";
    c.default_ttl_hours = 2;
    return c;
}

// Reads the whole file as raw bytes. A missing file yields an empty string, because the stream
// simply fails.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first. The overwrite replaces any existing content.
inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class FaultyKeychain final : public session::Keychain {
  public:
    bool fail_reads = false;
    bool fail_writes = false;
    std::optional<std::string> fail_writes_to; // only writes to this account fail
    // Incremented at the top of write, so refused writes count too. Tests use 0 to show that
    // nothing reached the keychain.
    int writes = 0;
    std::function<void()> on_write; // runs at the start of every write

    std::expected<std::optional<std::string>, std::string>
    read(const std::string& service, const std::string& account) override {
        if (fail_reads) {
            return std::unexpected(std::string("keyring is locked"));
        }
        return m_inner->read(service, account);
    }
    std::expected<void, std::string> write(const std::string& service, const std::string& account,
                                           const std::string& secret) override {
        ++writes;
        if (on_write) {
            on_write();
        }
        // Comparing against the optional is false while fail_writes_to is empty, so only a named
        // account fails.
        if (fail_writes || account == fail_writes_to) {
            return std::unexpected(std::string("write refused"));
        }
        return m_inner->write(service, account, secret);
    }

    // The stored value, or "" when absent.
    std::string get(const std::string& account) {
        // Reads the inner keychain directly under "varnholt", bypassing fail_reads. A read error
        // and a missing entry both come back as the empty string.
        auto v = m_inner->read("varnholt", account);
        return v && v->has_value() ? **v : std::string();
    }

  private:
    // Each FaultyKeychain owns a separate in-memory store, so two instances in one test share no
    // entries.
    std::unique_ptr<session::Keychain> m_inner = session::make_memory_keychain();
};

} // namespace varnholt::test
