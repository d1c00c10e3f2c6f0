#include "consumer/directory/Files.h"

#include <algorithm>
#include <cerrno>
#include <future>
#include <new>
#include <system_error>
#include <utility>

#include "consumer/directory/FileCalls.h"
#include "host/api/Overloaded.h"

namespace Vorn {

namespace fs = std::filesystem;
using namespace FileCalls;

namespace FileCalls {

std::error_code SystemError() {
    return {errno, std::generic_category()};
}

bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long written = WriteSome(descriptor, bytes);
        if (written <= 0) {
            // The disk took nothing, and the system tells no reason.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool CopyThroughBuffer(int to, const StagedFile::Range& range, std::uint64_t done) {
    constexpr std::size_t kBufferBytes = std::size_t{1} << 20;
    std::string buffer(kBufferBytes, '\0');
    while (done < range.to) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(kBufferBytes, range.to - done));
        if (!range.file.ReadWhole(done, std::span(buffer.data(), wanted)) ||
            !WriteAll(to, std::string_view(buffer.data(), wanted))) {
            return false;
        }
        done += wanted;
    }
    return true;
}

}  // namespace FileCalls

namespace {

class FileErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "kiv-file"; }
    std::string message(int error) const override {
        switch (static_cast<FileError>(error)) {
            case FileError::NoLongerHeld:
                return "The lock file was removed, so the directory is no longer held";
            case FileError::NotOwnFile: return "The file is no longer the one that this run wrote";
            case FileError::NoDirectory: return "The output directory is not there";
        }
        return "Unknown file error";
    }
};

}  // namespace

std::error_code make_error_code(FileError error) {
    static const FileErrorCategory category;
    return {static_cast<int>(error), category};
}

OpenFile::~OpenFile() {
    if (descriptor_ >= 0) {
        CloseFile(descriptor_);
    }
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        const OpenFile earlier(std::exchange(descriptor_, std::exchange(other.descriptor_, -1)));
    }
    return *this;
}

bool OpenFile::ReadWhole(std::uint64_t offset, std::span<char> buffer) const {
    while (!buffer.empty()) {
        const long long read = ReadAt(offset, buffer);
        if (read <= 0) {
            // The file ends before the bytes that were asked for, and the system tells no reason.
            if (read == 0) {
                errno = EIO;
            }
            return false;
        }
        offset += static_cast<std::uint64_t>(read);
        buffer = buffer.subspan(static_cast<std::size_t>(read));
    }
    return true;
}

std::optional<std::uint64_t> OpenFile::Size(std::error_code* failure) const {
    const std::optional<FileFacts> facts = Facts(failure);
    return facts ? std::optional(facts->size) : std::nullopt;
}

// A file that is not regular has no bytes of its own to read.
std::optional<std::string> OutputDirectory::Read(const fs::path& name, std::error_code* failure) const {
    const std::optional<OpenFile> file = OpenFile::Open(*this, name, /*followsLink=*/true, failure);
    const std::optional<FileFacts> facts = file ? file->Facts(failure) : std::nullopt;
    if (facts && !facts->isRegular) {
        GiveReason(failure, std::make_error_code(std::errc::invalid_argument));
    }
    return facts && facts->isRegular ? file->Read(0, facts->size, failure) : std::nullopt;
}

std::optional<std::string> OpenFile::Read(std::uint64_t from, std::uint64_t to,
                                          std::error_code* failure) const {
    std::string bytes(static_cast<std::size_t>(to - from), '\0');
    if (!ReadWhole(from, bytes)) {
        GiveReason(failure, SystemError());
        return std::nullopt;
    }
    return bytes;
}

OpenFile::Stream OpenFile::AsStream(std::error_code* failure) const {
    const int descriptor = Duplicate(descriptor_);
    Stream stream(descriptor >= 0 ? StreamOf(descriptor) : nullptr, std::fclose);
    if (!stream) {
        GiveReason(failure, SystemError());
        if (descriptor >= 0) {
            CloseFile(descriptor);
        }
    }
    return stream;
}

namespace {

std::optional<FileIdentity> IdentityOf(const OpenFile& file, std::error_code* failure) {
    const std::optional<FileFacts> facts = file.Facts(failure);
    return facts ? std::optional(facts->identity) : std::nullopt;
}

}  // namespace

// The identity is told while the descriptor is still open, and the mapping keeps it the file's own after.
KeptFile::KeptFile(OpenFile file) {
    const std::optional<FileFacts> facts = file.Facts();
    mapping_.reset(facts ? KeepMapped(file.descriptor_) : nullptr);
    if (mapping_) {
        identity_ = facts->identity;
    } else {
        held_.emplace(std::move(file));
    }
}

void KeptFile::Unmap::operator()(void* mapping) const {
    ReleaseMapped(mapping);
}

std::optional<FileIdentity> KeptFile::Identity(std::error_code* failure) const {
    return mapping_ ? identity_ : IdentityOf(*held_, failure);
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
    if (started_ < 0) {
        // The temporary's making kept its reason.
        hasStartFailed_ = true;
        return false;
    }
    if (!WritePieces(started_, pieces)) {
        hasStartFailed_ = true;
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
        return false;
    }
    const bool isWritten = !startFailure && WritePieces(descriptor, pieces) && SyncFile(descriptor);
    const std::error_code failure = startFailure ? startFailure
                                    : isWritten  ? std::error_code()
                                                 : SystemError();
    const bool isClosed = CloseFile(descriptor);
    return (isWritten || Failed(failure)) && (isClosed || Failed(SystemError()));
}

bool StagedFile::Failed(std::error_code reason, const fs::path& name) {
    failure_ = reason;
    failedName_ = name.empty() ? name_ : name;
    return false;
}

namespace {

/// What the name of a temporary adds to that of its file.
constexpr std::string_view kTemporarySuffix = ".tmp";
/// How often a temporary's name is cleared before its making gives up. Only a run that lost the directory
/// makes a file there meanwhile, once, before its own next check.
constexpr int kMostTemporaryTries = 100;

}  // namespace

// The temporary's name is fixed, so that the next run clears away what a killed one has left.
StagedFile::StagedFile(const OutputDirectory& directory, fs::path name)
    : directory_(directory), name_(std::move(name)), temporary_(fs::path(name_) += kTemporarySuffix) {}

std::optional<fs::path> StagedFile::StagedName(const fs::path& temporary) {
    const std::string text = temporary.string();
    if (text.size() <= kTemporarySuffix.size() || !std::string_view(text).ends_with(kTemporarySuffix)) {
        return std::nullopt;
    }
    return text.substr(0, text.size() - kTemporarySuffix.size());
}

StagedFile::~StagedFile() {
    if (startSync_.valid()) {
        startSync_.wait();
    }
    if (started_ >= 0) {
        CloseFile(started_);
    }
    if (made_ && !hasName_) {
        directory_.RemoveIfSame(temporary_, *made_);
    }
}

std::optional<OpenFile> StagedFile::ReleaseContent() {
    std::optional<OpenFile> made = std::move(made_);
    made_.reset();
    return made;
}

int StagedFile::CreateTemporary() {
    if (!directory_.IsHeld()) {
        Failed(FileError::NoDirectory);
        return -1;
    }
    // What a run that no longer holds the directory makes at the name, between this one's clearing and its
    // making, is cleared again: such a run makes nothing more once it has seen that it lost the directory.
    int descriptor = -1;
    for (int tries = 0; descriptor < 0 && tries < kMostTemporaryTries; ++tries) {
        if (std::error_code failure; !directory_.Remove(temporary_, &failure)) {
            Failed(failure, temporary_);
            return -1;
        }
        descriptor = CreateNewTemporary();
        if (descriptor < 0 && errno != EEXIST) {
            break;
        }
    }
    if (descriptor < 0) {
        Failed(SystemError());
        return -1;
    }
    // A second descriptor keeps the file, and so its identity, for as long as this lives.
    const int held = Duplicate(descriptor);
    if (held < 0) {
        Failed(SystemError());
        directory_.Remove(temporary_);
        CloseFile(descriptor);
        return -1;
    }
    made_.emplace(OpenFile(held));
    return descriptor;
}

namespace {

std::optional<FileIdentity> IdentityOf(const KeptFile& file, std::error_code* failure) {
    return file.Identity(failure);
}

/// Whether what lies at the name, a link not followed, is the file; empty where that cannot be told, with the
/// reason: "no such file or directory" where nothing lies there.
template <class File>
std::optional<bool> LeadsToFile(const OutputDirectory& directory, const fs::path& name, const File& file,
                                std::error_code& reason) {
    const std::optional<FileFacts> there = directory.FactsAt(name, &reason);
    const std::optional<FileIdentity> own = there ? IdentityOf(file, &reason) : std::nullopt;
    return own ? std::optional(there->identity == *own) : std::nullopt;
}

}  // namespace

bool OutputDirectory::NameLeadsTo(const fs::path& name, const OpenFile& file,
                                  std::error_code* failure) const {
    std::error_code reason;
    const std::optional<bool> isAt = LeadsToFile(*this, name, file, reason);
    if (!isAt && reason != std::errc::no_such_file_or_directory) {
        GiveReason(failure, reason);
    }
    return isAt.value_or(false);
}

// Only a file that is not there is absent: one whose facts cannot be told may be the file all the same.
template <class File>
bool OutputDirectory::RemoveIfAt(const fs::path& name, const File& file, std::error_code* failure) const {
    std::error_code reason;
    const std::optional<bool> isAt = LeadsToFile(*this, name, file, reason);
    if (isAt == true) {
        return Remove(name, failure);
    }
    if (isAt == false) {
        reason = FileError::NotOwnFile;
    }
    if (reason == std::errc::no_such_file_or_directory) {
        return true;
    }
    GiveReason(failure, reason);
    return false;
}

bool OutputDirectory::RemoveIfSame(const fs::path& name, const OpenFile& file,
                                   std::error_code* failure) const {
    return RemoveIfAt(name, file, failure);
}

bool OutputDirectory::RemoveIfSame(const fs::path& name, const KeptFile& file,
                                   std::error_code* failure) const {
    return RemoveIfAt(name, file, failure);
}

bool ReplaceWholeFile(const OutputDirectory& directory, const fs::path& name,
                      std::initializer_list<StagedFile::Piece> pieces, std::error_code* failure) {
    StagedFile file(directory, name);
    const bool isReplaced = file.Write(pieces) && file.Commit();
    if (!isReplaced) {
        GiveReason(failure, file.Failure());
    }
    return isReplaced;
}

}  // namespace Vorn
