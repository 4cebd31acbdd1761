#pragma once
// Whole-file replacement: a reader sees the old file or the new one complete, also after a crash
// or a power cut.
//
// The new content goes to a temporary file beside the target: "." + name + ".tmp" when that name
// is free and fits in 255 bytes, else a unique ".<name>.<16 hex digits>.tmp". It is created with
// O_CREAT|O_EXCL|O_NOFOLLOW, so an existing file or symbolic link of that name (another writer's
// file in flight, a user's own file, a planted link) is never written through, replaced or
// removed. The file is flushed to disk, renamed over the target, and the folder is flushed so the
// rename itself survives. A symbolic link at the target is replaced, never followed.
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

namespace varnholt::util {

// The permission bits the new file gets: `mode` when given, else those of the regular file it
// replaces, else 0666 less the umask.
struct FileMode {
    std::optional<mode_t> mode;
};

// A temporary file that becomes the target on commit(); dropped uncommitted, it is removed.
class NewFile {
  public:
    // Creates the temporary file. Creates no folders. Errors: the operating system's.
    static std::expected<NewFile, std::error_code> create(const std::filesystem::path& target,
                                                          FileMode mode = {});
    NewFile(NewFile&& other) noexcept;
    NewFile& operator=(NewFile&&) = delete;
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile();

    std::expected<void, std::error_code> write(std::string_view bytes);
    // Gives the file exactly these permission bits now, for a file whose final mode is known only
    // when it is committed. Errors: the operating system's.
    std::expected<void, std::error_code> set_mode(mode_t mode);
    // Flushes, renames over the target and flushes the folder. On failure the target is
    // unchanged and the temporary file is gone. With Existing::Keep an existing target (a
    // symbolic link included) stays and the commit fails with errc::file_exists.
    enum class Existing { Replace, Keep };
    std::expected<void, std::error_code> commit(Existing existing = Existing::Replace);

    const std::filesystem::path& temp_path() const { return m_temp; }

  private:
    NewFile(int fd, std::filesystem::path temp, std::filesystem::path target);
    int m_fd = -1;
    std::filesystem::path m_temp;
    std::filesystem::path m_target;
};

// create, write and commit in one. On failure the target is unchanged and no temporary file
// stays. Errors: the operating system's.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::string_view bytes, FileMode mode = {});

// The same, except that a target that exists already (a symbolic link included) is left as it is
// and the call fails with errc::file_exists: for writing into a folder whose files are the user's.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& target,
                                                     std::string_view bytes, FileMode mode = {});

// Creates the folder and every missing parent with mode 0700 exactly (the umask takes nothing
// away), for folders that hold decrypted files or settings; folders that exist already keep
// their mode. Errors: the operating system's, e.g. errc::not_a_directory when a part of the path
// is a file.
std::expected<void, std::error_code> create_private_folders(const std::filesystem::path& dir);

// The same steps for a caller that may not allocate, such as a fatal-signal handler; each is
// async-signal-safe. open_new_file opens temp_path exclusively without following a link, with
// exactly `mode` (-1 and errno on failure). commit_new_file flushes and closes fd, renames
// temp_path over target_path (or, with replace false, moves it there only when nothing is there:
// EEXIST otherwise) and flushes the folder dir_path; on failure (false, errno set) the temporary
// file is removed.
int open_new_file(const char* temp_path, mode_t mode) noexcept;
bool commit_new_file(int fd, const char* temp_path, const char* target_path, const char* dir_path,
                     bool replace = true) noexcept;

} // namespace varnholt::util
