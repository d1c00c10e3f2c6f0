#include "consumer/Files.h"

#include <fstream>
#include <utility>

#include <fcntl.h>

#ifdef _WIN32
#include <cwchar>
#include <iterator>

#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <cerrno>

#include <sys/file.h>
#include <unistd.h>
#endif

namespace Vorn {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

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

void SyncDirectory(const fs::path& /*directory*/) {}

#else

/// Fails on a name that exists, a link included, and follows nothing.
int CreateNewFile(const fs::path& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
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

/// Keeps renames in their order across a power cut. Not every file system can do it, so a failure is passed
/// over.
void SyncDirectory(const fs::path& directory) {
    if (const int descriptor = open(directory.c_str(), O_RDONLY | O_CLOEXEC); descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

#endif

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

}  // namespace

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (!std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return bytes;
}

// The temporary's name is fixed, so that the next run clears away what a killed one has left.
StagedFile::StagedFile(fs::path target)
    : target_(std::move(target)), temporary_(fs::path(target_) += ".tmp") {}

StagedFile::~StagedFile() {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

bool StagedFile::Write(std::string_view bytes) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    const int descriptor = CreateNewFile(temporary_);
    if (descriptor < 0) {
        return false;
    }
    const bool isWritten = WriteAll(descriptor, bytes) && SyncFile(descriptor);
    return CloseFile(descriptor) && isWritten;
}

bool StagedFile::Commit() {
    std::error_code error;
    fs::rename(temporary_, target_, error);
    SyncDirectory(target_.parent_path());
    return !error;
}

#ifdef _WIN32

// A handle that kept the directory to itself would refuse its listing and the renames in it as well. So the
// hold is a mutex named after the directory's identity, which a second holder finds taken or, when a user of
// another account has it, may not open.
DirectoryLock::DirectoryLock(const fs::path& directory) {
    const HANDLE handle = CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return;
    }
    BY_HANDLE_FILE_INFORMATION identity{};
    const bool isKnown = GetFileInformationByHandle(handle, &identity) != 0;
    CloseHandle(handle);
    if (!isKnown) {
        return;
    }
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Global\\kiv-directory-%08lx-%08lx%08lx",
                  identity.dwVolumeSerialNumber, identity.nFileIndexHigh, identity.nFileIndexLow);
    SetLastError(ERROR_SUCCESS);
    mutex_ = CreateMutexW(nullptr, FALSE, name);
    const DWORD error = GetLastError();
    isInUse_ = mutex_ ? error == ERROR_ALREADY_EXISTS : error == ERROR_ACCESS_DENIED;
    if (isInUse_ && mutex_) {
        CloseHandle(std::exchange(mutex_, nullptr));
    }
}

DirectoryLock::~DirectoryLock() {
    if (mutex_) {
        CloseHandle(mutex_);
    }
}

#else

// A lock of the whole file, unlike a lock of a range, belongs to the open file and not to the process, so two
// holders in one process refuse each other too.
DirectoryLock::DirectoryLock(const fs::path& directory)
    : descriptor_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (descriptor_ >= 0 && flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        isInUse_ = errno == EWOULDBLOCK;
        close(std::exchange(descriptor_, -1));
    }
}

DirectoryLock::~DirectoryLock() {
    if (descriptor_ >= 0) {
        close(descriptor_);
    }
}

#endif

bool ReplaceWholeFile(const fs::path& path, std::string_view bytes) {
    StagedFile file(path);
    return file.Write(bytes) && file.Commit();
}

}  // namespace Vorn
