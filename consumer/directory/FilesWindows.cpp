#include <cerrno>
#include <cwchar>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "consumer/directory/FileCalls.h"
#include "consumer/directory/Files.h"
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

/// Empty when the path leads to no directory, or when that cannot be told; `isTold` says which.
std::optional<FileIdentity> DirectoryIdentityOf(const fs::path& path, bool& isTold) {
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = InformationOf(path, 0, error);
    isTold = information.has_value() || error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
             error == ERROR_DIRECTORY;
    if (!information || !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return IdentityIn(*information);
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
    bool isTold = false;
    const std::optional<FileIdentity> identity = DirectoryIdentityOf(path_, isTold);
    if (!identity) {
        if (!isTold) {
            Fail(kCannotLock + std::system_category().message(static_cast<int>(GetLastError())));
        }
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
        Fail(error == ERROR_ACCESS_DENIED
                 ? kDirectoryInUse
                 : kCannotLock + std::system_category().message(static_cast<int>(error)));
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

// False also where it cannot be told. Names are taken along the path here, so a file of the directory that
// the path leads to is the held directory's.
bool OutputDirectory::IsAtPath(const fs::path& /*name*/) const {
    bool isTold = false;
    return isHeld_ && DirectoryIdentityOf(path_, isTold) == identity_;
}

// The mutex is held for as long as this lives.
bool OutputDirectory::StillHolds() const {
    return isHeld_;
}

// The system's rights decide who may replace a file; they are not told apart here.
bool OutputDirectory::CouldReplace(std::uint64_t /*owner*/, const fs::path& /*name*/) const {
    return isHeld_;
}

bool OutputDirectory::MayReplace(const fs::path& /*name*/) const {
    return isHeld_;
}

std::vector<fs::path> OutputDirectory::Names() const {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator entry(isHeld_ ? path_ : fs::path(), error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename());
    }
    return names;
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

bool OutputDirectory::Remove(const fs::path& name, std::error_code* failure) const {
    std::error_code error;
    fs::remove(path_ / name, error);
    if (error && failure) {
        *failure = error;
    }
    return !error;
}

std::optional<FileIdentity> OutputDirectory::Identity(const fs::path& name) const {
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> information =
        isHeld_ ? InformationOf(path_ / name, FILE_FLAG_OPEN_REPARSE_POINT, error) : std::nullopt;
    return information ? std::optional(IdentityIn(*information)) : std::nullopt;
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name,
                                       bool followsLink, std::error_code* failure) {
    if (!directory.IsHeld()) {
        if (failure) {
            *failure = std::make_error_code(std::errc::bad_file_descriptor);
        }
        return std::nullopt;
    }
    // Shared for deletion, so that the file can be replaced while it is open.
    const HANDLE handle =
        CreateFileW((directory.path_ / name).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | (followsLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT), nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        if (failure) {
            *failure = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        }
        return std::nullopt;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        if (failure) {
            *failure = SystemError();
        }
        return std::nullopt;
    }
    return OpenFile(descriptor);
}

std::optional<FileFacts> OpenFile::Facts(std::error_code* failure) const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), &information)) {
        if (failure) {
            *failure = std::error_code(static_cast<int>(GetLastError()), std::system_category());
        }
        return std::nullopt;
    }
    constexpr DWORD kNotRegular =
        FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    return FileFacts{IdentityIn(information),
                     (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                     (information.dwFileAttributes & kNotRegular) == 0, information.nNumberOfLinks, 0};
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    // The offset goes with the read, not with the file, so that threads can read at once.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), buffer.data(),
                  static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30)), &read, &at)) {
        if (GetLastError() == ERROR_HANDLE_EOF) {
            return 0;
        }
        // The reason goes where the callers of every system look for it.
        errno = EIO;
        return -1;
    }
    return read;
}

void StagedFile::Made(int descriptor) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), &information)) {
        made_ = IdentityIn(information);
    }
}

int StagedFile::CreateNewTemporary() const {
    return _wopen((directory_.path_ / temporary_).c_str(),
                  _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (!IsOwnTemporary()) {
        return Failed(FileError::NotOwnFile);
    }
    std::error_code error;
    fs::rename(directory_.path_ / temporary_, directory_.path_ / name_, error);
    return !error || Failed(error);
}

}  // namespace Vorn
