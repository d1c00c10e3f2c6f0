#include <cerrno>
#include <string>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "consumer/directory/FileCalls.h"
#include "consumer/directory/Files.h"
#include "workflow/Fail.h"

// The directory is held open, and every name is taken relative to it.

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using namespace FileCalls;

/// A directory is held by this file in it, which every holder locks.
constexpr auto kLockFileName = "output.lock";

/// Closes what it owns.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }

    int Get() const { return descriptor_; }
    int Release() { return std::exchange(descriptor_, -1); }
    void Reset(int descriptor) { const Descriptor earlier(std::exchange(descriptor_, descriptor)); }

private:
    int descriptor_;
};

/// Locks what the descriptor has open, for as long as that stays open. A lock of the whole file, unlike a
/// lock of a range, belongs to the open file and not to the process, so two holders in one process refuse
/// each other too. A file system that cannot lock at all is let be.
void LockWhole(int descriptor) {
    int result = 0;
    do {
        result = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result == 0 || errno == ENOLCK || errno == EOPNOTSUPP) {
        return;
    }
    Fail(errno == EWOULDBLOCK ? kDirectoryInUse : kCannotLock + SystemError().message());
}

/// Opens what lies at `name` so that no pipe or device there can make it wait.
int OpenWithoutWaiting(int directory, const char* name, int flags, mode_t mode = 0) {
    int file = -1;
    do {
        file = openat(directory, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (file < 0 && errno == EINTR);
    return file;
}

/// The mode of the lock file, whatever the umask: readable for every user, whose read is enough to lock it.
constexpr mode_t kLockFileMode = 0644;

/// Opens the lock file, made if it is not there; a link at its name is not followed. Another user's, which
/// this one may not write, is opened for reading; less than 0 when its holder removed it in between, so that
/// it is to be made again. Throws unless it is a regular file of one name: the mode that it is given would
/// otherwise be given to a file elsewhere.
int OpenLockFile(int directory) {
    Descriptor file(
        OpenWithoutWaiting(directory, kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW, kLockFileMode));
    if (file.Get() < 0 && errno == EACCES) {
        file.Reset(OpenWithoutWaiting(directory, kLockFileName, O_RDONLY | O_NOFOLLOW));
        if (file.Get() < 0 && errno == ENOENT) {
            return -1;
        }
    }
    struct stat status {};
    if (file.Get() < 0 && errno != ELOOP && errno != EISDIR) {
        Fail(kCannotLock + SystemError().message());
    }
    if (file.Get() >= 0 && fstat(file.Get(), &status) != 0) {
        Fail(kCannotLock + SystemError().message());
    }
    if (file.Get() < 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        Fail(kLockFileRefused);
    }
    if (status.st_uid == geteuid() && (status.st_mode & 07777) != kLockFileMode) {
        fchmod(file.Get(), kLockFileMode);
    }
    return file.Release();
}

FileIdentity IdentityIn(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

bool IsSameFile(const struct stat& one, const struct stat& other) {
    return IdentityIn(one) == IdentityIn(other);
}

/// Whether the path leads to the file that the descriptor has open.
bool LeadsTo(const fs::path& path, int descriptor) {
    struct stat named {};
    struct stat held {};
    return stat(path.c_str(), &named) == 0 && fstat(descriptor, &held) == 0 && IsSameFile(named, held);
}

/// Whether the name in the directory, not followed if it is a link, is the file that the descriptor has open.
bool IsNamed(int directory, const char* name, int descriptor) {
    struct stat named {};
    struct stat held {};
    return fstatat(directory, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(descriptor, &held) == 0 &&
           IsSameFile(named, held);
}

}  // namespace

namespace FileCalls {

long long WriteSome(int descriptor, std::string_view bytes) {
    ssize_t written = 0;
    do {
        written = write(descriptor, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written;
}

bool SyncFile(int descriptor) {
    return fsync(descriptor) == 0;
}

bool CloseFile(int descriptor) {
    return close(descriptor) == 0;
}

/// Lets the kernel copy, where the file system can, and copies through a buffer where it cannot.
bool CopyRange(int to, const StagedFile::Range& range, int from) {
    auto done = static_cast<off_t>(range.from);
    while (static_cast<std::uint64_t>(done) < range.to) {
        const ssize_t copied =
            copy_file_range(from, &done, to, nullptr,
                            static_cast<std::size_t>(range.to - static_cast<std::uint64_t>(done)), 0);
        if (copied > 0) {
            continue;
        }
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        // Where the source ended early, the buffer's read tells it as reads do.
        const bool cannotCopyHere =
            copied == 0 || errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
        return cannotCopyHere && CopyThroughBuffer(to, range, static_cast<std::uint64_t>(done));
    }
    return true;
}

}  // namespace FileCalls

bool OutputDirectory::TryHold() {
    if (isHeld_) {
        return true;
    }
    Descriptor directory(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() < 0 && errno == EACCES) {
        directory.Reset(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (directory.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        Fail(kCannotLock + SystemError().message());
    }
    // A run always writes, and one that could not would meet no writer's lock: it could not make the lock
    // file where there is none yet.
    if (faccessat(directory.Get(), ".", W_OK | X_OK, AT_EACCESS) != 0) {
        Fail(kCannotWrite + SystemError().message());
    }
    // Every holder locks the one file, whether it may list the directory or not. A holder removes the file
    // before it lets go of it, so a file that has lost its name since it was opened was a holder's before:
    // the one that has the name now is tried instead.
    for (;;) {
        Descriptor file(OpenLockFile(directory.Get()));
        if (file.Get() < 0) {
            continue;
        }
        LockWhole(file.Get());
        if (IsNamed(directory.Get(), kLockFileName, file.Get())) {
            lockDescriptor_ = file.Release();
            break;
        }
    }
    descriptor_ = directory.Release();
    return isHeld_ = true;
}

// Only the lock file that this holder locked is removed: one that has taken its name since, when the name
// was cleared by hand, is another holder's.
OutputDirectory::~OutputDirectory() {
    if (lockDescriptor_ >= 0) {
        if (IsNamed(descriptor_, kLockFileName, lockDescriptor_)) {
            unlinkat(descriptor_, kLockFileName, 0);
        }
        close(lockDescriptor_);
    }
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

bool OutputDirectory::StillHolds() const {
    return isHeld_ && IsNamed(descriptor_, kLockFileName, lockDescriptor_);
}

bool OutputDirectory::IsAtPath(const fs::path& name) const {
    if (!isHeld_ || !LeadsTo(path_, descriptor_)) {
        return false;
    }
    if (name.empty()) {
        return true;
    }
    struct stat named {};
    struct stat held {};
    const bool isNamed = stat((path_ / name).c_str(), &named) == 0;
    const bool isHeldThere = fstatat(descriptor_, name.c_str(), &held, 0) == 0;
    return isNamed == isHeldThere && (!isNamed || (IsSameFile(named, held) && named.st_size == held.st_size));
}

bool OutputDirectory::CouldReplace(std::uint64_t owner, const fs::path& name) const {
    struct stat directory {};
    struct stat named {};
    if (!isHeld_ || fstat(descriptor_, &directory) != 0) {
        return false;
    }
    if (!(directory.st_mode & S_ISVTX) || owner == 0 || owner == directory.st_uid) {
        return true;
    }
    return fstatat(descriptor_, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 ? owner == named.st_uid
                                                                                : errno == ENOENT;
}

bool OutputDirectory::MayReplace(const fs::path& name) const {
    return CouldReplace(geteuid(), name);
}

std::vector<fs::path> OutputDirectory::Names() const {
    std::vector<fs::path> names;
    const int listing = isHeld_ ? openat(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    DIR* const entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) {
            close(listing);
        }
        return names;
    }
    while (const dirent* entry = readdir(entries)) {
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(entries);
    return names;
}

fs::path OutputDirectory::HeldPath() const {
    const fs::path descriptor = "/proc/self/fd/" + std::to_string(descriptor_);
    return isHeld_ && LeadsTo(descriptor, descriptor_) ? descriptor : path_;
}

fs::file_status OutputDirectory::Status(const fs::path& name, bool followsLink) const {
    struct stat status {};
    if (!isHeld_) {
        return fs::file_status(fs::file_type::not_found);
    }
    if (fstatat(descriptor_, name.c_str(), &status, followsLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            throw fs::filesystem_error("cannot get the status of a file", path_ / name,
                                       std::error_code(errno, std::generic_category()));
        }
        return fs::file_status(fs::file_type::not_found);
    }
    switch (status.st_mode & S_IFMT) {
        case S_IFREG: return fs::file_status(fs::file_type::regular);
        case S_IFDIR: return fs::file_status(fs::file_type::directory);
        case S_IFLNK: return fs::file_status(fs::file_type::symlink);
        default: return fs::file_status(fs::file_type::unknown);
    }
}

bool OutputDirectory::Remove(const fs::path& name, std::error_code* failure) const {
    if (unlinkat(descriptor_, name.c_str(), 0) == 0 || errno == ENOENT ||
        (errno == EISDIR && unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR) == 0)) {
        return true;
    }
    if (failure) {
        *failure = SystemError();
    }
    return false;
}

std::optional<FileIdentity> OutputDirectory::Identity(const fs::path& name) const {
    struct stat status {};
    if (!isHeld_ || fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return IdentityIn(status);
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name,
                                       bool followsLink, std::error_code* failure) {
    const int descriptor = directory.IsHeld() ? OpenWithoutWaiting(directory.descriptor_, name.c_str(),
                                                                   O_RDONLY | (followsLink ? 0 : O_NOFOLLOW))
                                              : -1;
    if (descriptor < 0) {
        if (failure) {
            *failure =
                directory.IsHeld() ? SystemError() : std::make_error_code(std::errc::bad_file_descriptor);
        }
        return std::nullopt;
    }
    return OpenFile(descriptor);
}

std::optional<FileFacts> OpenFile::Facts(std::error_code* failure) const {
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) {
        if (failure) {
            *failure = SystemError();
        }
        return std::nullopt;
    }
    return FileFacts{IdentityIn(status), static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
                     static_cast<std::uint64_t>(status.st_nlink), static_cast<std::uint64_t>(status.st_uid)};
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    ssize_t read = 0;
    do {
        read = pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (read < 0 && errno == EINTR);
    return read;
}

void StagedFile::Made(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) == 0) {
        made_ = IdentityIn(status);
    }
}

int StagedFile::CreateNewTemporary() const {
    return openat(directory_.descriptor_, temporary_.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (!directory_.StillHolds()) {
        return Failed(FileError::NoLongerHeld);
    }
    if (!IsOwnTemporary()) {
        return Failed(FileError::NotOwnFile);
    }
    if (renameat(directory_.descriptor_, temporary_.c_str(), directory_.descriptor_, name_.c_str()) != 0) {
        return Failed(SystemError());
    }
    // Keeps renames in their order across a power cut. A directory that is open without being listed cannot
    // be synced by itself, so its whole file system is, through the lock file. Not every file system can do
    // either, so a failure is passed over.
    if (fsync(directory_.descriptor_) != 0 && errno == EBADF && directory_.lockDescriptor_ >= 0) {
        syncfs(directory_.lockDescriptor_);
    }
    return true;
}

}  // namespace Vorn
