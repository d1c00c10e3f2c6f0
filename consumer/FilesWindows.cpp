#include <cwchar>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "consumer/FileCalls.h"
#include "consumer/Files.h"
#include "workflow/Fail.h"

// Names are taken along the directory's path, whose identity tells whether it still leads to the directory
// that is held.

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using namespace FileCalls;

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

}  // namespace

namespace FileCalls {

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

bool CopyRange(int to, const StagedFile::Range& range, int /*from*/) {
    return CopyThroughBuffer(to, range, range.from);
}

}  // namespace FileCalls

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

}  // namespace Vorn
