#pragma once
// Opening a local file that is about to be read whole or hashed: only a regular file is read, so
// a named pipe without a writer or a device can neither hold the command nor feed it forever.
#include <expected>
#include <filesystem>
#include <string>

#include <sys/stat.h>

namespace varnholt::util {

// An owned file descriptor, closed when dropped.
class FileHandle {
  public:
    FileHandle() = default;
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle();
    FileHandle(FileHandle&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileHandle& operator=(FileHandle&& other) noexcept;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd = -1;
};

struct OpenedFile {
    FileHandle handle;
    struct stat info {}; // of what was opened
};

inline constexpr const char* kNotRegularFileText = "Not a regular file";

// Opens the file for reading without waiting on a pipe or device, then takes blocking reads
// back. Symbolic links are followed unless follow_links is false. Errors: the operating
// system's text ("No such file or directory", "Is a directory" for a directory, ...) or
// kNotRegularFileText for anything else that is not a regular file.
std::expected<OpenedFile, std::string> open_regular_file(const std::filesystem::path& path,
                                                         bool follow_links = true);
// The same for a path relative to the open folder dir_fd.
std::expected<OpenedFile, std::string>
open_regular_file_at(int dir_fd, const std::filesystem::path& path, bool follow_links);

} // namespace varnholt::util
