#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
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

// The lock file
//
// Every holder locks `output.lock`, which a listing shows while the directory is held; whoever may write the
// directory can reach it, whether they may list it or not. A holder that makes it gives it a mode that lets
// every user read it, whatever the umask, and another user's is locked through reading it, so users who
// share the directory meet too. The file has its mode before it has its name wherever the system allows:
// it is made without a name and linked through its descriptor, or through /proc; where neither can be, it
// is made under a name of its own and linked to the lock file's; only where the file system has no links
// either is it made at its name, and given its mode just after. A file system that keeps no mode of each
// file refuses to change it, and the file keeps the mode that it gives.
//
// One that was there is taken as it is, and only if it is a regular file whose names but its own are those
// that a holder made it under: no link there is followed, nothing at the name can block the open, and no
// file of another is changed. A holder removes the file when it lets go, if the name still leads to the file
// that it locked, and one that was killed leaves it unlocked, which the next holder takes. A file system that
// cannot lock at all leaves the directory open but unlocked.

constexpr mode_t kLockFileMode = 0644;
/// How often a holder tries to take the lock file before it gives up. A try fails only where the name led to
/// nothing, or to a file that lost its name, by the time it was opened or locked: another holder let go just
/// then, or the file cannot be made at all. Holders that come and go meet that now and then, never a
/// thousand times in a row.
constexpr int kMostLockFileTries = 1'000;
/// What the names that a lock file is made under before it has its own begin with; the process and a count
/// follow, so that no two makers share one.
constexpr std::string_view kMakingPrefix = "output.lock.";

/// Gives a file that this run has just made the lock file's mode. True also where the file system keeps no
/// mode of each file: it refuses the change (exFAT, and FAT without `showexec`, do so).
bool GiveLockFileMode(int file) {
    return fchmod(file, kLockFileMode) == 0 || errno == EPERM;
}

/// Names the open file that has none: through its descriptor, which takes a right that ordinary users lack on
/// older kernels, or else through /proc. False, with the reason in `errno`, where neither can; `EEXIST` where
/// a file has that name already.
bool LinkUnnamed(int directory, int file) {
    if (linkat(file, "", directory, kLockFileName, AT_EMPTY_PATH) == 0) {
        return true;
    }
    if (errno == EEXIST) {
        return false;
    }
    const std::string held = "/proc/self/fd/" + std::to_string(file);
    return linkat(AT_FDCWD, held.c_str(), directory, kLockFileName, AT_SYMLINK_FOLLOW) == 0;
}

// Each way of making the lock file gives it open, or less than 0 with the reason in `errno`: `EEXIST` where a
// file has its name already, and where the way cannot be had here, the reason to try the next.

int MakeUnnamed(int directory) {
    Descriptor file(OpenWithoutWaiting(directory, ".", O_TMPFILE | O_RDWR, kLockFileMode));
    return file.Get() >= 0 && GiveLockFileMode(file.Get()) && LinkUnnamed(directory, file.Get())
               ? file.Release()
               : -1;
}

// The name of its own is this process's alone, so it is removed by name, whether the link was made or not.
int MakeUnderOwnName(int directory) {
    static std::atomic<unsigned> made = 0;
    const std::string own =
        std::string(kMakingPrefix) + std::to_string(getpid()) + '.' + std::to_string(made++);
    Descriptor file(
        OpenWithoutWaiting(directory, own.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kLockFileMode));
    if (file.Get() < 0) {
        return -1;
    }
    const bool isLinked =
        GiveLockFileMode(file.Get()) && linkat(directory, own.c_str(), directory, kLockFileName, 0) == 0;
    const int error = errno;
    unlinkat(directory, own.c_str(), 0);
    errno = error;
    return isLinked ? file.Release() : -1;
}

// Only the file that this run has just made at the name, which no holder has locked yet, is removed.
int MakeAtName(int directory) {
    Descriptor file(
        OpenWithoutWaiting(directory, kLockFileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, kLockFileMode));
    if (file.Get() >= 0 && !GiveLockFileMode(file.Get())) {
        const int error = errno;
        unlinkat(directory, kLockFileName, 0);
        errno = error;
        return -1;
    }
    return file.Release();
}

/// Makes the lock file by the first way that the system allows.
int MakeLockFile(int directory) {
    int made = MakeUnnamed(directory);
    for (int (*const way)(int) : {MakeUnderOwnName, MakeAtName}) {
        if (made >= 0 || errno == EEXIST) {
            break;
        }
        made = way(directory);
    }
    return made;
}

FileIdentity IdentityIn(const struct stat& status) {
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

/// The names that the directory lists; empty where it cannot be listed.
std::optional<std::vector<std::string>> NamesIn(int directory) {
    const int listing = openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* const entries = listing >= 0 ? fdopendir(listing) : nullptr;
    if (!entries) {
        if (listing >= 0) {
            close(listing);
        }
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(entries)) {
        if (std::string_view(entry->d_name) != "." && std::string_view(entry->d_name) != "..") {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(entries);
    return names;
}

/// Whether every name of the lock file but its own is one that a holder made it under, which a holder killed
/// between its link and that name's removal leaves. Those that this user may remove are removed. Where the
/// directory cannot be listed, no name can be told to be one.
bool HasNoNameButMakings(int directory, const struct stat& status) {
    std::vector<std::string> makings;
    for (const std::string& name : NamesIn(directory).value_or(std::vector<std::string>())) {
        struct stat named {};
        if (std::string_view(name).starts_with(kMakingPrefix) &&
            fstatat(directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            IdentityIn(named) == IdentityIn(status)) {
            makings.push_back(name);
        }
    }
    for (const std::string& name : makings) {
        unlinkat(directory, name.c_str(), 0);
    }
    return makings.size() + 1 == status.st_nlink;
}

/// Opens the lock file, made if it is not there; less than 0, with the reason in `failure`, where no file of
/// that name stays there long enough to be opened, to be tried again. Throws where what lies at the name
/// cannot be opened, or is not a regular file whose other names are all makings.
int OpenLockFile(int directory, std::error_code& failure) {
    const int made = MakeLockFile(directory);
    if (made >= 0) {
        return made;
    }
    // Where a file stands at the name, this one takes it; where none does, it was let go in between, or
    // cannot be made here, and the making's reason tells which.
    failure = SystemError();
    Descriptor file(OpenWithoutWaiting(directory, kLockFileName, O_RDWR | O_NOFOLLOW));
    if (file.Get() < 0 && errno == EACCES) {
        file.Reset(OpenWithoutWaiting(directory, kLockFileName, O_RDONLY | O_NOFOLLOW));
    }
    if (file.Get() < 0 && errno == ENOENT) {
        return -1;
    }
    if (file.Get() < 0 && errno != ELOOP && errno != EISDIR) {
        Fail(kCannotLock + SystemError().message());
    }
    struct stat status {};
    if (file.Get() >= 0 && fstat(file.Get(), &status) != 0) {
        Fail(kCannotLock + SystemError().message());
    }
    // Its holder removed it just after it was opened.
    if (file.Get() >= 0 && S_ISREG(status.st_mode) && status.st_nlink == 0) {
        failure = std::make_error_code(std::errc::no_such_file_or_directory);
        return -1;
    }
    if (file.Get() < 0 || !S_ISREG(status.st_mode)) {
        Fail(kLockFileRefused);
    }
    if (status.st_nlink != 1 && !HasNoNameButMakings(directory, status)) {
        Fail(kLockFileShared);
    }
    return file.Release();
}

/// Whether the name, relative to the directory, leads to the file that the descriptor has open, a link
/// followed only where `flags` do not say `AT_SYMLINK_NOFOLLOW`: false where nothing lies there, and empty,
/// with the reason in `errno`, where that cannot be told.
std::optional<bool> NameLeadsToDescriptor(int directory, const char* name, int descriptor,
                                          int flags = AT_SYMLINK_NOFOLLOW) {
    struct stat named {};
    struct stat held {};
    if (fstatat(directory, name, &named, flags) != 0) {
        return errno == ENOENT ? std::optional(false) : std::nullopt;
    }
    return fstat(descriptor, &held) == 0 ? std::optional(IdentityIn(named) == IdentityIn(held))
                                         : std::nullopt;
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

int Duplicate(int descriptor) {
    return fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
}

std::FILE* StreamOf(int descriptor) {
    return fdopen(descriptor, "rb");
}

// A mapping of a page that is never touched costs no memory, and counts against no limit of open files.
void* KeepMapped(int descriptor) {
    void* const mapping = mmap(nullptr, 1, PROT_NONE, MAP_SHARED, descriptor, 0);
    return mapping == MAP_FAILED ? nullptr : mapping;
}

void ReleaseMapped(void* mapping) {
    munmap(mapping, 1);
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

struct OutputDirectory::Hold {
    Hold(Descriptor& held, Descriptor& locked) : directory(held.Release()), lock(locked.Release()) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() {
        if (NameLeadsToDescriptor(directory, kLockFileName, lock) == true) {
            unlinkat(directory, kLockFileName, 0);
        }
        close(lock);
        close(directory);
    }

    const int directory;
    const int lock;
};

bool OutputDirectory::TryHold() {
    if (hold_) {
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
    // A holder removes the lock file before it lets go of it, so one that has lost its name since it was
    // opened was a holder's before: the one that has the name now is tried instead.
    std::error_code failure;
    for (int tries = 0; tries < kMostLockFileTries; ++tries) {
        Descriptor file(OpenLockFile(directory.Get(), failure));
        if (file.Get() < 0) {
            continue;
        }
        LockWhole(file.Get());
        const std::optional<bool> isNamed = NameLeadsToDescriptor(directory.Get(), kLockFileName, file.Get());
        if (!isNamed) {
            Fail(kCannotLock + SystemError().message());
        }
        if (*isNamed) {
            hold_ = std::make_unique<Hold>(directory, file);
            return true;
        }
        failure = std::make_error_code(std::errc::no_such_file_or_directory);
    }
    Fail(kCannotLock + failure.message());
}

OutputDirectory::OutputDirectory(const fs::path& path) : path_(fs::absolute(path)) {
    TryHold();
}

OutputDirectory::~OutputDirectory() = default;

std::error_code OutputDirectory::WhyNotHeld() const {
    const std::optional<bool> isNamed =
        hold_ ? NameLeadsToDescriptor(hold_->directory, kLockFileName, hold_->lock) : false;
    return isNamed == true ? std::error_code()
           : isNamed       ? make_error_code(FileError::NoLongerHeld)
                           : SystemError();
}

bool OutputDirectory::IsAtPath() const {
    return hold_ && NameLeadsToDescriptor(AT_FDCWD, path_.c_str(), hold_->directory, 0) == true;
}

bool OutputDirectory::CouldReplace(std::uint64_t owner, const fs::path& name) const {
    struct stat directory {};
    struct stat named {};
    if (!hold_) {
        return false;
    }
    if (fstat(hold_->directory, &directory) != 0) {
        Fail(kCannotWrite + SystemError().message());
    }
    if (!(directory.st_mode & S_ISVTX) || owner == 0 || owner == directory.st_uid) {
        return true;
    }
    if (fstatat(hold_->directory, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
        return owner == named.st_uid;
    }
    if (errno != ENOENT) {
        Fail(kCannotWrite + name.string() + ": " + SystemError().message());
    }
    return true;
}

bool OutputDirectory::MayReplace(const fs::path& name) const {
    return CouldReplace(geteuid(), name);
}

std::vector<fs::path> OutputDirectory::Names() const {
    std::vector<fs::path> names;
    if (hold_) {
        for (std::string& name : NamesIn(hold_->directory).value_or(std::vector<std::string>())) {
            names.emplace_back(std::move(name));
        }
    }
    return names;
}

fs::file_status OutputDirectory::Status(const fs::path& name, bool followsLink) const {
    struct stat status {};
    if (!hold_) {
        return fs::file_status(fs::file_type::not_found);
    }
    if (fstatat(hold_->directory, name.c_str(), &status, followsLink ? 0 : AT_SYMLINK_NOFOLLOW) != 0) {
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
    std::error_code reason = WhyNotHeld();
    if (!reason) {
        if (unlinkat(hold_->directory, name.c_str(), 0) == 0 || errno == ENOENT ||
            (errno == EISDIR && unlinkat(hold_->directory, name.c_str(), AT_REMOVEDIR) == 0)) {
            return true;
        }
        reason = SystemError();
    }
    GiveReason(failure, reason);
    return false;
}

namespace {

FileFacts FactsIn(const struct stat& status) {
    return {IdentityIn(status), static_cast<std::uint64_t>(status.st_size), S_ISREG(status.st_mode),
            static_cast<std::uint64_t>(status.st_nlink), static_cast<std::uint64_t>(status.st_uid)};
}

}  // namespace

std::optional<FileFacts> OutputDirectory::FactsAt(const fs::path& name, std::error_code* failure) const {
    struct stat status {};
    if (!hold_ || fstatat(hold_->directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        GiveReason(failure, hold_ ? SystemError() : make_error_code(FileError::NoDirectory));
        return std::nullopt;
    }
    return FactsIn(status);
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name,
                                       bool followsLink, std::error_code* failure) {
    const int descriptor = directory.IsHeld() ? OpenWithoutWaiting(directory.hold_->directory, name.c_str(),
                                                                   O_RDONLY | (followsLink ? 0 : O_NOFOLLOW))
                                              : -1;
    if (descriptor < 0) {
        GiveReason(failure, directory.IsHeld() ? SystemError() : make_error_code(FileError::NoDirectory));
        return std::nullopt;
    }
    return OpenFile(descriptor);
}

std::optional<FileFacts> OpenFile::Facts(std::error_code* failure) const {
    struct stat status {};
    if (fstat(descriptor_, &status) != 0) {
        GiveReason(failure, SystemError());
        return std::nullopt;
    }
    return FactsIn(status);
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    ssize_t read = 0;
    do {
        read = pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (read < 0 && errno == EINTR);
    return read;
}

int StagedFile::CreateNewTemporary() const {
    return openat(directory_.hold_->directory, temporary_.c_str(),
                  O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

namespace {

/// Puts the directory's names on the disk. A directory that is open without being listed cannot be synced
/// by itself, so its whole file system is, through the lock file. A file system that can sync neither is
/// passed over; a disk that fails to is not.
bool SyncNames(int directory, int lock) {
    if (fsync(directory) == 0 || (errno == EBADF && syncfs(lock) == 0)) {
        return true;
    }
    // `ENOTSUP` is `EOPNOTSUPP` here.
    return errno == EINVAL || errno == EOPNOTSUPP;
}

}  // namespace

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (const std::error_code notHeld = directory_.WhyNotHeld()) {
        return Failed(notHeld);
    }
    if (!made_ || !directory_.NameLeadsTo(temporary_, *made_)) {
        return Failed(FileError::NotOwnFile);
    }
    const int directory = directory_.hold_->directory;
    if (renameat(directory, temporary_.c_str(), directory, name_.c_str()) != 0) {
        return Failed(SystemError());
    }
    hasName_ = true;
    // So that the renames of a run reach the disk in their order, across a power cut too.
    return SyncNames(directory, directory_.hold_->lock) || Failed(SystemError());
}

}  // namespace Vorn
