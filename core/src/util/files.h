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
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "util/local_file.h"

namespace varnholt::util {

// A folder held open, for writing where a link planted in a child's place must send nothing
// elsewhere: every child is reached relative to this descriptor and never through a symbolic
// link, so one that has been swapped for a link is refused, not followed.
class Folder {
  public:
    // Opens the folder; links on the way to it are followed (a folder the user chose). Errors:
    // the operating system's.
    static std::expected<Folder, std::error_code> open(const std::filesystem::path& dir);
    // Opens the child folder `name` (one path component) without following a link: a symbolic
    // link there fails with errc::too_many_symbolic_link_levels. With create, a missing child is
    // made first with mode 0700 exactly, and *made (when given) says so. Errors: the operating
    // system's (errc::not_a_directory for a file there).
    std::expected<Folder, std::error_code> child(std::string_view name, bool create,
                                                 bool* made = nullptr) const;
    // Makes a child folder that did not exist (mode 0700), never taking over one that does, nor
    // a link: `base`, else `base (2)`, `base (3)`, ... Returns it opened, and its name.
    std::expected<std::pair<Folder, std::string>, std::error_code>
    create_new_child(std::string_view base) const;
    // Removes the child folder `name` when it is empty; every failure ignored.
    void remove_empty_child(std::string_view name) const;

    int fd() const { return m_handle.get(); }
    // The path it was reached by, for messages.
    const std::filesystem::path& path() const { return m_path; }
    // A second descriptor of the same folder.
    std::expected<Folder, std::error_code> duplicate() const;

  private:
    Folder(FileHandle handle, std::filesystem::path path)
        : m_handle(std::move(handle)), m_path(std::move(path)) {}
    FileHandle m_handle;
    std::filesystem::path m_path;
};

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
    // The same for the file `name` (one path component) inside an open folder: the temporary
    // file, the rename and the flush all stay inside that folder.
    static std::expected<NewFile, std::error_code>
    create(const Folder& folder, std::string_view name, FileMode mode = {});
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
    NewFile(int fd, Folder folder, std::string temp_name, std::string target_name);
    static std::expected<NewFile, std::error_code> create_in(Folder folder, std::string target_name,
                                                             FileMode mode);
    int m_fd = -1;
    Folder m_folder;
    std::string m_temp_name;
    std::string m_target_name;
    std::filesystem::path m_temp;
};

// create, write and commit in one. On failure the target is unchanged and no temporary file
// stays. Errors: the operating system's.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::string_view bytes, FileMode mode = {});

// The same, except that a target that exists already (a symbolic link included) is left as it is
// and the call fails with errc::file_exists: for writing into a folder whose files are the user's.
std::expected<void, std::error_code> create_new_file(const std::filesystem::path& target,
                                                     std::string_view bytes, FileMode mode = {});
// Both inside an open folder, for the file `name` there.
std::expected<void, std::error_code> replace_file(const Folder& folder, std::string_view name,
                                                  std::string_view bytes, FileMode mode = {});
std::expected<void, std::error_code> create_new_file(const Folder& folder, std::string_view name,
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
