#include "consumer/Files.h"

#include <algorithm>
#include <future>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>

#include "host/api/Overloaded.h"
#include "workflow/Fail.h"

#ifdef _WIN32
#include <cwchar>
#include <fstream>
#include <iterator>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cerrno>

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace Vorn {
namespace {

namespace fs = std::filesystem;

constexpr auto kCannotLock = "Output directory cannot be locked.";

#ifdef _WIN32

/// What the system tells of the file at the path, a link not followed when `flags` say so; empty when it
/// cannot be opened, with the reason in `error`, or cannot be told.
std::optional<BY_HANDLE_FILE_INFORMATION> InformationOf(const fs::path& path, DWORD flags, DWORD& error) {
    const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION information{};
    const bool isKnown = GetFileInformationByHandle(handle, &information) != 0;
    error = isKnown ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    return isKnown ? std::optional(information) : std::nullopt;
}

FileIdentity IdentityIn(const BY_HANDLE_FILE_INFORMATION& information) {
    return {information.dwVolumeSerialNumber,
            (std::uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
}

/// Empty when the path leads to no directory. Throws for any other failure.
std::optional<FileIdentity> DirectoryIdentityOf(const fs::path& path) {
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = InformationOf(path, 0, error);
    if (!information) {
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY) {
            return std::nullopt;
        }
        Fail(kCannotLock);
    }
    if (!(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return IdentityIn(*information);
}

/// Fails on a name that exists, a link included, and follows nothing.
int CreateNewFile(const fs::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

/// How many of the first bytes it wrote, or a negative number.
long long WriteSome(int descriptor, std::string_view bytes) {
    constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
    return _write(descriptor, bytes.data(),
                  static_cast<unsigned>(bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite));
}

bool SyncFile(int descriptor) {
    return _commit(descriptor) == 0;
}

bool CloseFile(int descriptor) {
    return _close(descriptor) == 0;
}

#else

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
    Fail(errno == EWOULDBLOCK ? kDirectoryInUse : kCannotLock);
}

bool IsSameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// Fails on a name that exists, a link included, and follows nothing.
int CreateNewFile(int directory, const fs::path& name) {
    return openat(directory, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

/// How many of the first bytes it wrote, or a negative number.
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

#endif

/// The reason that the system gave for the call that has just failed.
std::error_code SystemError() {
    return {errno, std::generic_category()};
}

bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long written = WriteSome(descriptor, bytes);
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

/// Copies bytes of a file through a buffer, from `done` on.
bool CopyThroughBuffer(int to, const StagedFile::Range& range, std::uint64_t done) {
    constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    std::string buffer(kBufferBytes, '\0');
    while (done < range.to) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, range.to - done));
        const long long read = range.file.ReadAt(done, std::span(buffer.data(), wanted));
        if (read <= 0 || !WriteAll(to, std::string_view(buffer.data(), static_cast<std::size_t>(read)))) {
            return false;
        }
        done += static_cast<std::uint64_t>(read);
    }
    return true;
}

#ifdef _WIN32

bool CopyRange(int to, const StagedFile::Range& range, int /*from*/) {
    return CopyThroughBuffer(to, range, range.from);
}

#else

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
        const bool cannotCopyHere =
            copied < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP);
        return cannotCopyHere && CopyThroughBuffer(to, range, static_cast<std::uint64_t>(done));
    }
    return true;
}

#endif

}  // namespace

OutputDirectory::OutputDirectory(const fs::path& path) : path_(fs::absolute(path)) {
    TryHold();
}

#ifdef _WIN32

// A handle that kept the directory to itself would refuse its listing and the renames in it as well. So the
// hold is a mutex named after the directory's identity, which a second holder finds taken or, when a user of
// another account has it, may not open.
bool OutputDirectory::TryHold() {
    if (isHeld_) {
        return true;
    }
    const std::optional<FileIdentity> identity = DirectoryIdentityOf(path_);
    if (!identity) {
        return false;
    }
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Global\\kiv-directory-%08llx-%016llx",
                  static_cast<unsigned long long>(identity->volume),
                  static_cast<unsigned long long>(identity->index));
    SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    const DWORD error = GetLastError();
    if (!mutex) {
        Fail(error == ERROR_ACCESS_DENIED ? kDirectoryInUse : kCannotLock);
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        Fail(kDirectoryInUse);
    }
    mutex_ = mutex;
    identity_ = *identity;
    return isHeld_ = true;
}

OutputDirectory::~OutputDirectory() {
    if (mutex_) {
        CloseHandle(mutex_);
    }
}

bool OutputDirectory::IsAtPath() const {
    return DirectoryIdentityOf(path_) == identity_;
}

fs::path OutputDirectory::HeldPath() const {
    return path_;
}

fs::file_status OutputDirectory::Status(const fs::path& name, bool followsLink) const {
    if (!isHeld_) {
        return fs::file_status(fs::file_type::not_found);
    }
    return followsLink ? fs::status(path_ / name) : fs::symlink_status(path_ / name);
}

std::optional<std::string> OutputDirectory::Read(const fs::path& name) const {
    std::error_code error;
    const std::uintmax_t size = isHeld_ ? fs::file_size(path_ / name, error) : 0;
    if (!isHeld_ || error) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (!std::ifstream(path_ / name, std::ios::binary)
             .read(bytes.data(), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return bytes;
}

bool OutputDirectory::Remove(const fs::path& name) const {
    std::error_code error;
    fs::remove(path_ / name, error);
    return !error;
}

std::optional<FileIdentity> OutputDirectory::Identity(const fs::path& name) const {
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> information =
        isHeld_ ? InformationOf(path_ / name, FILE_FLAG_OPEN_REPARSE_POINT, error) : std::nullopt;
    return information ? std::optional(IdentityIn(*information)) : std::nullopt;
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name) {
    if (!directory.IsHeld()) {
        return std::nullopt;
    }
    // Shared for deletion, so that the file can be replaced while it is open.
    const HANDLE handle = CreateFileW((directory.path_ / name).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        return std::nullopt;
    }
    return OpenFile(descriptor);
}

std::optional<std::uint64_t> OpenFile::Size() const {
    const long long size = _filelengthi64(descriptor_);
    return size < 0 ? std::nullopt : std::optional<std::uint64_t>(static_cast<std::uint64_t>(size));
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    // The offset goes with the read, not with the file, so that threads can read at once.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), buffer.data(),
                  static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30)), &read, &at)) {
        return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    }
    return read;
}

int StagedFile::CreateTemporary() {
    if (!directory_.IsHeld() || !directory_.Remove(temporary_)) {
        return -1;
    }
    return CreateNewFile(directory_.path_ / temporary_);
}

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    std::error_code error;
    fs::rename(directory_.path_ / temporary_, directory_.path_ / name_, error);
    return !error || Failed(error);
}

#else

bool OutputDirectory::TryHold() {
    if (isHeld_) {
        return true;
    }
    Descriptor directory(open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const bool isListed = directory.Get() >= 0;
    if (!isListed && errno == EACCES) {
        directory.Reset(open(path_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    if (directory.Get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        Fail(kCannotLock);
    }
    // Every holder locks the one file, whether it may list the directory or not. A holder removes the file
    // before it lets go of it, so a file that has lost its name since it was opened was a holder's before:
    // the one that has the name now is tried instead.
    for (;;) {
        Descriptor file(
            openat(directory.Get(), kLockFileName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (file.Get() < 0) {
            // Where nothing may be written, no other holder can write either: the directory is held as a
            // whole, if it can be.
            if (!isListed || (errno != EACCES && errno != EROFS)) {
                Fail(kCannotLock);
            }
            LockWhole(directory.Get());
            break;
        }
        LockWhole(file.Get());
        struct stat held {};
        struct stat named {};
        if (fstat(file.Get(), &held) == 0 &&
            fstatat(directory.Get(), kLockFileName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            IsSameFile(held, named)) {
            lockDescriptor_ = file.Release();
            break;
        }
    }
    descriptor_ = directory.Release();
    return isHeld_ = true;
}

OutputDirectory::~OutputDirectory() {
    if (lockDescriptor_ >= 0) {
        unlinkat(descriptor_, kLockFileName, 0);
        close(lockDescriptor_);
    }
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

bool OutputDirectory::IsAtPath() const {
    struct stat named {};
    struct stat held {};
    return stat(path_.c_str(), &named) == 0 && fstat(descriptor_, &held) == 0 && IsSameFile(named, held);
}

fs::path OutputDirectory::HeldPath() const {
    const fs::path descriptor = "/proc/self/fd/" + std::to_string(descriptor_);
    struct stat reached {};
    struct stat held {};
    return isHeld_ && stat(descriptor.c_str(), &reached) == 0 && fstat(descriptor_, &held) == 0 &&
                   IsSameFile(reached, held)
               ? descriptor
               : path_;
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

std::optional<std::string> OutputDirectory::Read(const fs::path& name) const {
    const Descriptor file(isHeld_ ? openat(descriptor_, name.c_str(), O_RDONLY | O_CLOEXEC) : -1);
    struct stat status {};
    if (file.Get() < 0 || fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t read =
            pread(file.Get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(read);
    }
    return bytes;
}

bool OutputDirectory::Remove(const fs::path& name) const {
    if (unlinkat(descriptor_, name.c_str(), 0) == 0 || errno == ENOENT) {
        return true;
    }
    return errno == EISDIR && unlinkat(descriptor_, name.c_str(), AT_REMOVEDIR) == 0;
}

std::optional<FileIdentity> OutputDirectory::Identity(const fs::path& name) const {
    struct stat status {};
    if (!isHeld_ || fstatat(descriptor_, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name) {
    const int descriptor =
        directory.IsHeld() ? openat(directory.descriptor_, name.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    return descriptor < 0 ? std::nullopt : std::optional<OpenFile>(OpenFile(descriptor));
}

std::optional<std::uint64_t> OpenFile::Size() const {
    struct stat status {};
    return fstat(descriptor_, &status) != 0
               ? std::nullopt
               : std::optional<std::uint64_t>(static_cast<std::uint64_t>(status.st_size));
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    ssize_t read = 0;
    do {
        read = pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    } while (read < 0 && errno == EINTR);
    return read;
}

int StagedFile::CreateTemporary() {
    if (!directory_.IsHeld() || !directory_.Remove(temporary_)) {
        return -1;
    }
    return CreateNewFile(directory_.descriptor_, temporary_);
}

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (renameat(directory_.descriptor_, temporary_.c_str(), directory_.descriptor_, name_.c_str()) != 0) {
        return Failed(SystemError());
    }
    // Keeps renames in their order across a power cut. Not every file system can do it, nor can a directory
    // that is open without being listed, so a failure is passed over.
    fsync(directory_.descriptor_);
    return true;
}

#endif

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) {
        CloseFile(descriptor_);
    }
}

std::optional<std::string> OpenFile::Read(std::uint64_t from, std::uint64_t to) const {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    for (std::size_t done = 0; done < bytes.size();) {
        const long long read = ReadAt(from + done, std::span(bytes.data() + done, bytes.size() - done));
        if (read <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(read);
    }
    return bytes;
}

bool StagedFile::WritePieces(int descriptor, std::initializer_list<Piece> pieces) {
    return std::ranges::all_of(pieces, [&](const Piece& piece) {
        return std::visit(Overloaded{[&](std::string_view bytes) { return WriteAll(descriptor, bytes); },
                                     [&](const Range& range) {
                                         return CopyRange(descriptor, range, range.file.descriptor_);
                                     }},
                          piece);
    });
}

bool StagedFile::Start(std::initializer_list<Piece> pieces) {
    if (started_ < 0 && !hasStartFailed_) {
        started_ = CreateTemporary();
    }
    hasStartFailed_ = started_ < 0 || !WritePieces(started_, pieces);
    if (hasStartFailed_) {
        return Failed(SystemError());
    }
    // The disk takes them while the run goes on, so that the sync at the end waits only for what follows.
    // Without a thread for it, that sync does it all.
    try {
        startSync_ = std::async(std::launch::async, [descriptor = started_] {
            return SyncFile(descriptor) ? std::error_code() : SystemError();
        });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return true;
}

bool StagedFile::Write(std::initializer_list<Piece> pieces) {
    if (hasStartFailed_) {
        return false;
    }
    // A failure that the early sync saw is seen by it alone.
    const std::error_code startFailure = startSync_.valid() ? startSync_.get() : std::error_code();
    const int descriptor = started_ >= 0 ? std::exchange(started_, -1) : CreateTemporary();
    if (descriptor < 0) {
        return Failed(SystemError());
    }
    const bool isWritten = !startFailure && WritePieces(descriptor, pieces) && SyncFile(descriptor);
    const std::error_code failure = startFailure ? startFailure
                                    : isWritten  ? std::error_code()
                                                 : SystemError();
    const bool isClosed = CloseFile(descriptor);
    return (isWritten || Failed(failure)) && (isClosed || Failed(SystemError()));
}

bool StagedFile::Failed(std::error_code reason) {
    failure_ = reason;
    return false;
}

// The temporary's name is fixed, so that the next run clears away what a killed one has left.
StagedFile::StagedFile(const OutputDirectory& directory, fs::path name)
    : directory_(directory), name_(std::move(name)), temporary_(fs::path(name_) += ".tmp") {}

StagedFile::~StagedFile() {
    if (startSync_.valid()) {
        startSync_.wait();
    }
    if (started_ >= 0) {
        CloseFile(started_);
    }
    if (directory_.IsHeld()) {
        directory_.Remove(temporary_);
    }
}

bool ReplaceWholeFile(const OutputDirectory& directory, const fs::path& name,
                      std::initializer_list<StagedFile::Piece> pieces, std::error_code* failure) {
    StagedFile file(directory, name);
    const bool isReplaced = file.Write(pieces) && file.Commit();
    if (!isReplaced && failure) {
        *failure = file.Failure();
    }
    return isReplaced;
}

}  // namespace Vorn
