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

constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;

FileFacts FactsIn(const BY_HANDLE_FILE_INFORMATION& information) {
    return {IdentityIn(information),
            (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
            (information.dwFileAttributes & kNotRegular) == 0, information.nNumberOfLinks, 0};
}

bool IsNotFound(DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::error_code WindowsError(DWORD error) {
    return {static_cast<int>(error), std::system_category()};
}

/// Empty when the path leads to no directory, or when that cannot be told: `error` then says why, or is
/// `ERROR_SUCCESS` where nothing is wrong but that it is no directory.
std::optional<FileIdentity> DirectoryIdentityOf(const fs::path& path, DWORD& error) {
    const std::optional<BY_HANDLE_FILE_INFORMATION> information = InformationOf(path, 0, error);
    if (IsNotFound(error) || error == ERROR_DIRECTORY) {
        error = ERROR_SUCCESS;
    }
    if (!information || !(information->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return std::nullopt;
    }
    return IdentityIn(*information);
}

/// Why this user may not make files in the directory, or `ERROR_SUCCESS` where it may: the directory opened
/// for adding files tells, by the rights of the directory and of its share alike.
DWORD WriteErrorOf(const fs::path& directory) {
    const HANDLE handle =
        CreateFileW(directory.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return GetLastError();
    }
    CloseHandle(handle);
    return ERROR_SUCCESS;
}

/// The reason that callers of every system look for in `errno`, as the nearest of its kind.
int ErrnoOf(DWORD error) {
    const std::error_condition kind = std::system_category().default_error_condition(static_cast<int>(error));
    return kind.category() == std::generic_category() ? kind.value() : EIO;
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

int Duplicate(int descriptor) {
    return _dup(descriptor);
}

std::FILE* StreamOf(int descriptor) {
    return _fdopen(descriptor, "rb");
}

// A process may hold millions of handles here, so a file is kept by its descriptor.
void* KeepMapped(int /*descriptor*/) {
    return nullptr;
}

void ReleaseMapped(void* /*mapping*/) {}

bool CopyRange(int to, const StagedFile::Range& range, int /*from*/) {
    return CopyThroughBuffer(to, range, range.from);
}

}  // namespace FileCalls

// A handle that kept the directory to itself would refuse its listing and the renames in it as well. So the
// hold is a mutex named after the directory's identity, which a second holder finds taken or, when a user of
// another account has it, may not open.
struct OutputDirectory::Hold {
    Hold(HANDLE held, FileIdentity of) : mutex(held), identity(of) {}
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { CloseHandle(mutex); }

    const HANDLE mutex;
    const FileIdentity identity;
};

bool OutputDirectory::TryHold() {
    if (hold_) {
        return true;
    }
    DWORD error = ERROR_SUCCESS;
    const std::optional<FileIdentity> identity = DirectoryIdentityOf(path_, error);
    if (!identity) {
        if (error != ERROR_SUCCESS) {
            Fail(kCannotLock + WindowsError(error).message());
        }
        return false;
    }
    wchar_t name[64];
    std::swprintf(name, std::size(name), L"Global\\kiv-directory-%08llx-%016llx",
                  static_cast<unsigned long long>(identity->volume),
                  static_cast<unsigned long long>(identity->index));
    SetLastError(ERROR_SUCCESS);
    const HANDLE mutex = CreateMutexW(nullptr, FALSE, name);
    error = GetLastError();
    if (!mutex) {
        Fail(error == ERROR_ACCESS_DENIED ? kDirectoryInUse : kCannotLock + WindowsError(error).message());
    }
    if (error == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        Fail(kDirectoryInUse);
    }
    auto hold = std::make_unique<Hold>(mutex, *identity);
    // A run always writes.
    if (const DWORD refused = WriteErrorOf(path_); refused != ERROR_SUCCESS) {
        Fail(kCannotWrite + WindowsError(refused).message());
    }
    hold_ = std::move(hold);
    return true;
}

OutputDirectory::OutputDirectory(const fs::path& path) : path_(fs::absolute(path)) {
    TryHold();
}

OutputDirectory::~OutputDirectory() = default;

// False also where it cannot be told.
bool OutputDirectory::IsAtPath() const {
    DWORD error = ERROR_SUCCESS;
    return hold_ && DirectoryIdentityOf(path_, error) == hold_->identity;
}

// The mutex is held for as long as this lives.
std::error_code OutputDirectory::WhyNotHeld() const {
    return hold_ ? std::error_code() : make_error_code(FileError::NoLongerHeld);
}

// The system's rights decide who may replace a file; they are not told apart here.
bool OutputDirectory::CouldReplace(std::uint64_t /*owner*/, const fs::path& /*name*/) const {
    return hold_ != nullptr;
}

bool OutputDirectory::MayReplace(const fs::path& /*name*/) const {
    return hold_ != nullptr;
}

std::vector<fs::path> OutputDirectory::Names() const {
    std::vector<fs::path> names;
    std::error_code error;
    for (fs::directory_iterator entry(hold_ ? path_ : fs::path(), error), end; !error && entry != end;
         entry.increment(error)) {
        names.push_back(entry->path().filename());
    }
    return names;
}

fs::file_status OutputDirectory::Status(const fs::path& name, bool followsLink) const {
    if (!hold_) {
        return fs::file_status(fs::file_type::not_found);
    }
    return followsLink ? fs::status(path_ / name) : fs::symlink_status(path_ / name);
}

bool OutputDirectory::Remove(const fs::path& name, std::error_code* failure) const {
    std::error_code error = WhyNotHeld();
    if (!error) {
        fs::remove(path_ / name, error);
    }
    if (error) {
        GiveReason(failure, error);
    }
    return !error;
}

std::optional<FileFacts> OutputDirectory::FactsAt(const fs::path& name, std::error_code* failure) const {
    DWORD error = ERROR_SUCCESS;
    const std::optional<BY_HANDLE_FILE_INFORMATION> information =
        hold_ ? InformationOf(path_ / name, FILE_FLAG_OPEN_REPARSE_POINT, error) : std::nullopt;
    if (!information) {
        GiveReason(failure, !hold_              ? make_error_code(FileError::NoDirectory)
                            : IsNotFound(error) ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                : WindowsError(error));
    }
    return information ? std::optional(FactsIn(*information)) : std::nullopt;
}

std::optional<OpenFile> OpenFile::Open(const OutputDirectory& directory, const fs::path& name,
                                       bool followsLink, std::error_code* failure) {
    if (!directory.IsHeld()) {
        GiveReason(failure, make_error_code(FileError::NoDirectory));
        return std::nullopt;
    }
    // Shared for deletion, so that the file can be replaced while it is open. A directory is opened too, so
    // that its kind is told rather than refused.
    const HANDLE handle = CreateFileW(
        (directory.path_ / name).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | (followsLink ? 0 : FILE_FLAG_OPEN_REPARSE_POINT),
        nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        GiveReason(failure, WindowsError(GetLastError()));
        return std::nullopt;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
        GiveReason(failure, SystemError());
        return std::nullopt;
    }
    return OpenFile(descriptor);
}

std::optional<FileFacts> OpenFile::Facts(std::error_code* failure) const {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), &information)) {
        GiveReason(failure, WindowsError(GetLastError()));
        return std::nullopt;
    }
    return FactsIn(information);
}

long long OpenFile::ReadAt(std::uint64_t offset, std::span<char> buffer) const {
    // The offset goes with the read, not with the file, so that threads can read at once.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor_)), buffer.data(),
                  static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1U << 30)), &read, &at)) {
        const DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = ErrnoOf(error);
        return -1;
    }
    return read;
}

// Shared for deletion, as every file that is opened here, so that it can be renamed while it is held open.
int StagedFile::CreateNewTemporary() const {
    const HANDLE handle = CreateFileW((directory_.path_ / temporary_).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(GetLastError());
        return -1;
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDWR | _O_BINARY);
    if (descriptor < 0) {
        CloseHandle(handle);
    }
    return descriptor;
}

bool StagedFile::Commit() {
    if (!directory_.IsHeld() || !directory_.IsAtPath()) {
        return Failed(std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (!made_ || !directory_.NameLeadsTo(temporary_, *made_)) {
        return Failed(FileError::NotOwnFile);
    }
    // The rename is on the disk before it returns, so that the renames of a run reach it in their order.
    if (!MoveFileExW((directory_.path_ / temporary_).c_str(), (directory_.path_ / name_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failed(WindowsError(GetLastError()));
    }
    hasName_ = true;
    return true;
}

}  // namespace Vorn
