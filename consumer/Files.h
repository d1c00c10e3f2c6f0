#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Vorn {

/// Empty unless every byte could be read.
std::optional<std::string> ReadWholeFile(const std::filesystem::path& path);

/// The next content of a file. It lies in a temporary file beside it until `Commit`, and is removed if that
/// never comes. Whatever happens meanwhile, to the process or to the disk, the file is either as it was or
/// whole.
///
/// The temporary is always a file of its own making. Whatever lies at its name, such as what a killed run
/// left, is removed first; a link there is removed, never followed. When the name cannot be cleared,
/// `Write` fails and nothing is written.
class StagedFile {
public:
    explicit StagedFile(std::filesystem::path target);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    /// True once the bytes are on the disk.
    [[nodiscard]] bool Write(std::string_view bytes);
    /// After a successful `Write`: gives the content the file's name.
    [[nodiscard]] bool Commit();

private:
    std::filesystem::path target_;
    std::filesystem::path temporary_;
};

/// Keeps a directory to one holder at a time, in this process or in any other, for as long as it lives. It
/// leaves the directory's listing as it is, and the system ends it with its process, so that a killed holder
/// never keeps the directory. A directory that cannot be opened, or a file system that cannot lock at all,
/// leaves it neither held nor in use: whatever needs the directory fails later, on its own terms.
class DirectoryLock {
public:
    explicit DirectoryLock(const std::filesystem::path& directory);
    DirectoryLock(const DirectoryLock&) = delete;
    DirectoryLock& operator=(const DirectoryLock&) = delete;
    ~DirectoryLock();

    /// True when another holder has the directory; this lock then holds nothing.
    [[nodiscard]] bool IsInUse() const { return isInUse_; }

private:
#ifdef _WIN32
    void* mutex_ = nullptr;
#else
    int descriptor_ = -1;
#endif
    bool isInUse_ = false;
};

/// Stages and commits in one step.
[[nodiscard]] bool ReplaceWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace Vorn
