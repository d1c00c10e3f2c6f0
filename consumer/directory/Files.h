#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace Vorn {

/// What `OutputDirectory::TryHold` refuses a holder with: another has the directory; it can be neither locked
/// nor opened, and the system's reason follows; what lies at the lock file's name is not a file to lock, or
/// is one of another name too; this user cannot write it, and the reason follows.
inline constexpr auto kDirectoryInUse = "Output directory is in use.";
inline constexpr auto kCannotLock = "Output directory cannot be locked: ";
inline constexpr auto kLockFileRefused =
    "Output directory cannot be locked: output.lock is not a regular file of one name.";
/// Where it is a regular file of another name too: a copy of the directory made with links shares it.
inline constexpr auto kLockFileShared =
    "Output directory cannot be locked: output.lock is not a regular file of one name. Where its other "
    "name is that of a copy of the directory made with links, remove output.lock in one of the two while no "
    "run uses either.";
inline constexpr auto kCannotWrite = "Output directory cannot be written: ";

/// What tells a file from every other of its file system while both exist; a rename keeps it. Once a file is
/// gone, the next one made may take its number, so only a file that is held open is told by it.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

/// What the system tells of a file.
struct FileFacts {
    FileIdentity identity;
    std::uint64_t size = 0;
    /// Not a directory, a link, a pipe or a device.
    bool isRegular = false;
    /// How many names it has.
    std::uint64_t links = 0;
    /// The account that owns it, where the system tells one; 0 is the system's own.
    std::uint64_t owner = 0;
};

class OpenFile;
class KeptFile;

/// The directory of a run, which its files are read and written in by name, held for this run alone.
///
/// The path is fixed when this is made: a relative one names the directory under the working directory of
/// that moment. The directory is held from the first moment it is found, then or at a later `TryHold`, until
/// this is destroyed; another holder, in this process or any other, is refused meanwhile. The system ends the
/// hold with its process, so a killed holder never keeps the directory.
///
/// Outside Windows the directory is held open and every name is taken relative to it, so that what is
/// written lands in the directory that is held, wherever its path leads meanwhile; on Windows names are
/// taken along the path. Either way a file takes its name (`StagedFile::Commit`) only while the path still
/// leads to the directory that is held.
///
/// Outside Windows every holder locks one file in the directory, `output.lock`. The platform's file tells
/// how it is made, taken and let go; on Windows the hold is a named mutex.
///
/// A holder that no longer holds the directory (`WhyNotHeld`) removes and renames nothing: the directory may
/// be another's by then.
///
/// A file that this run made is removed only where its name still leads to it (`RemoveIfSame`), which it
/// tells by a file that it holds open or keeps (`KeptFile`). A few names are removed as they stand
/// (`Remove`), each while the directory is held: a temporary's, before this run makes its own file there,
/// and what cut-off runs left, since those are names that only runs write, and no other run writes while
/// this one holds the directory; and a temporary that this run has just made and cannot keep a second
/// descriptor of. Outside Windows, a lock file that a holder has just made at its name, and cannot give its
/// mode, is removed by that name before the holder holds the directory: another that took it meanwhile finds
/// at its next check that it no longer holds it.
class OutputDirectory {
public:
    /// Throws `GeneralException` when the directory is there and cannot be held (`TryHold`).
    explicit OutputDirectory(const std::filesystem::path& path);
    OutputDirectory(const OutputDirectory&) = delete;
    OutputDirectory& operator=(const OutputDirectory&) = delete;
    ~OutputDirectory();

    /// Holds the directory if it is not held yet. False while the path leads to no directory. Throws
    /// `GeneralException`: `kDirectoryInUse` when another holder has it; `kCannotWrite` and the system's
    /// reason when this user may not write it or its file system is read-only; `kCannotLock` and the
    /// system's reason when it can be neither locked nor opened; `kLockFileRefused` when what lies at the
    /// lock file's name is not a file that it may lock, and `kLockFileShared` when it is one of another name
    /// too.
    bool TryHold();
    /// Why this holder may no longer hold the directory, or nothing while it holds it still: outside
    /// Windows, `FileError::NoLongerHeld` once the lock file's name no longer leads to the file that it
    /// locked, as after the name was cleared by hand, when another may have taken the directory; the system's
    /// reason where that cannot be told.
    std::error_code WhyNotHeld() const;
    bool IsHeld() const { return hold_ != nullptr; }
    const std::filesystem::path& Path() const { return path_; }
    /// Whether the path still leads to the directory that is held.
    bool IsAtPath() const;
    /// Whether the owner of a file in the directory could have replaced what lies at `name`: anyone who may
    /// write the directory could, except in one whose files only their owners may replace (a sticky one),
    /// where only that file's owner, the directory's owner or the system could. Throws `GeneralException`,
    /// `kCannotWrite` and the system's reason, where the owners cannot be told.
    bool CouldReplace(std::uint64_t owner, const std::filesystem::path& name) const;
    /// Whether this process's user may replace what lies at `name`, by the same rule.
    bool MayReplace(const std::filesystem::path& name) const;
    /// The names that the directory lists; none when it cannot be listed.
    std::vector<std::filesystem::path> Names() const;

    // What lies at a name in the held directory; nothing while it is not held.

    /// As `std::filesystem::status`, or `symlink_status` when the link is not followed, and failing as they
    /// do.
    std::filesystem::file_status Status(const std::filesystem::path& name, bool followsLink = true) const;
    /// Of what lies at the name, a link not followed; empty where nothing does, and then `failure`, if given,
    /// gets "no such file or directory", or where it cannot be told, when it gets the system's reason.
    std::optional<FileFacts> FactsAt(const std::filesystem::path& name,
                                     std::error_code* failure = nullptr) const;
    /// Empty unless every byte could be read; `failure`, if given, then gets the reason.
    std::optional<std::string> Read(const std::filesystem::path& name,
                                    std::error_code* failure = nullptr) const;
    /// True when nothing lies at the name any more; `failure`, if given, gets the reason when something does,
    /// `FileError::NoLongerHeld` among them.
    bool Remove(const std::filesystem::path& name, std::error_code* failure = nullptr) const;
    /// Whether what lies at the name, a link not followed, is the open file; `failure`, if given, gets the
    /// reason where that cannot be told.
    bool NameLeadsTo(const std::filesystem::path& name, const OpenFile& file,
                     std::error_code* failure = nullptr) const;
    /// Removes what lies at the name if it is the open file: true when that file lies there no more.
    /// Otherwise `failure`, if given, gets the reason: the system's, `FileError::NoLongerHeld`, or
    /// `FileError::NotOwnFile` where another file lies there. What takes the name between the look and the
    /// removal is not told apart.
    bool RemoveIfSame(const std::filesystem::path& name, const OpenFile& file,
                      std::error_code* failure = nullptr) const;
    bool RemoveIfSame(const std::filesystem::path& name, const KeptFile& file,
                      std::error_code* failure = nullptr) const;

private:
    friend class OpenFile;
    friend class StagedFile;

    template <class File>
    bool RemoveIfAt(const std::filesystem::path& name, const File& file, std::error_code* failure) const;

    /// What the platform holds of the directory while it is held.
    struct Hold;

    std::filesystem::path path_;
    std::unique_ptr<Hold> hold_;
};

/// A file of a held directory, kept open so that its bytes can be read again, whatever becomes of its name
/// meanwhile, and so that it is told apart from every other by its identity for as long as it is open.
class OpenFile {
public:
    /// Empty when the directory is not held or nothing can be opened at the name; `failure`, if given, then
    /// gets the reason. Whatever lies at the name, the open never waits: a pipe or a device is opened all
    /// the same, for `Facts` to tell. A link at the name is followed only when `followsLink` says so.
    static std::optional<OpenFile> Open(const OutputDirectory& directory, const std::filesystem::path& name,
                                        bool followsLink = true, std::error_code* failure = nullptr);
    OpenFile(OpenFile&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
    OpenFile& operator=(OpenFile&& other) noexcept;
    ~OpenFile();

    /// Empty when it cannot be told; `failure`, if given, then gets the reason.
    std::optional<std::uint64_t> Size(std::error_code* failure = nullptr) const;
    /// Empty when they cannot be told; `failure`, if given, then gets the reason.
    std::optional<FileFacts> Facts(std::error_code* failure = nullptr) const;
    /// Fills `buffer` from `offset` on; false unless every byte could be read, with the reason in `errno`:
    /// the system's, or `EIO` where the file ends before the buffer is full, since it was shorter than told.
    /// Threads may read at once.
    [[nodiscard]] bool ReadWhole(std::uint64_t offset, std::span<char> buffer) const;
    /// The bytes from `from` up to `to`; empty unless every one of them could be read, and `failure`, if
    /// given, then gets the reason, as `ReadWhole` tells it.
    std::optional<std::string> Read(std::uint64_t from, std::uint64_t to,
                                    std::error_code* failure = nullptr) const;
    using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
    /// The file as a stream of the C library, on a descriptor of its own, for what reads it so; empty where
    /// none can be made, and `failure`, if given, then gets the reason.
    Stream AsStream(std::error_code* failure = nullptr) const;

private:
    explicit OpenFile(int descriptor) : descriptor_(descriptor) {}
    friend class KeptFile;
    friend class StagedFile;

    /// Reads from `offset` on into `buffer`: how many bytes, 0 at the end, and less than 0 on a failure, with
    /// the reason in `errno`.
    long long ReadAt(std::uint64_t offset, std::span<char> buffer) const;

    int descriptor_;
};

/// A file that this run made, kept without a descriptor of its own where the system allows, so that a run
/// holds as few descriptors for a thousand files as for one: a mapping of the file keeps the system from
/// giving its identity to another file for as long as this lives. Where the file cannot be mapped, its
/// descriptor is kept instead.
class KeptFile {
public:
    explicit KeptFile(OpenFile file);

    /// Empty when it cannot be told; `failure`, if given, then gets the reason.
    std::optional<FileIdentity> Identity(std::error_code* failure = nullptr) const;

private:
    struct Unmap {
        void operator()(void* mapping) const;
    };

    /// Where the file is mapped, what it was told to be before its descriptor was closed.
    FileIdentity identity_;
    std::unique_ptr<void, Unmap> mapping_;
    /// Where it is not.
    std::optional<OpenFile> held_;
};

/// The next content of a file of a directory. It lies in a temporary file beside it until `Commit`, and is
/// removed if that never comes. Whatever happens meanwhile, to the process or to the disk, the file is either
/// as it was or whole.
///
/// The temporary is always a file of its own making, which it holds open until it is destroyed. Whatever lies
/// at its name, such as what a killed run left, is removed first; a link there is removed, never followed.
/// When the name cannot be cleared, `Write` fails and nothing is written. Only the file that it made is given
/// the name, or removed at the end, and only while the directory is held still: one that another holder put
/// at the temporary's name meanwhile, after the lock file was removed by hand, is that holder's.
class StagedFile {
public:
    /// The directory must outlive this.
    StagedFile(const OutputDirectory& directory, std::filesystem::path name);
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    ~StagedFile();

    /// The bytes of an open file from `from` up to `to`.
    struct Range {
        const OpenFile& file;
        std::uint64_t from;
        std::uint64_t to;
    };
    using Piece = std::variant<std::string_view, Range>;

    /// Writes the first pieces, and puts them on the disk on a thread of its own, without waiting: a `Write`
    /// that comes later adds to them. False when they could not be written; that `Write` then fails too, as
    /// it does when they could not be put on the disk.
    [[nodiscard]] bool Start(std::initializer_list<Piece> pieces);
    /// True once the pieces, one after the other and after those of `Start`, are on the disk.
    [[nodiscard]] bool Write(std::initializer_list<Piece> pieces);
    [[nodiscard]] bool Write(std::string_view bytes) { return Write({Piece(bytes)}); }
    /// After a successful `Write`: gives the content the file's name, while the directory's path still leads
    /// to the held directory, this holder still holds it, and the temporary's name still leads to the file
    /// that this made; true once the name is on the disk too. Where the disk fails to take the name, the
    /// content has it all the same (`HasName`), and this fails.
    [[nodiscard]] bool Commit();
    /// Whether the content has taken the file's name, which a `Commit` that failed may have given it.
    bool HasName() const { return hasName_; }
    const std::filesystem::path& Name() const { return name_; }
    /// The name of the file whose content a temporary of that name stages; empty for a name that is no
    /// temporary's.
    static std::optional<std::filesystem::path> StagedName(const std::filesystem::path& temporary);
    /// The content, open; empty before it is made. It keeps the file's name once committed.
    const std::optional<OpenFile>& Content() const { return made_; }
    /// Hands the content over, open, so that it can be told after this is gone: this then removes nothing.
    std::optional<OpenFile> ReleaseContent();
    /// Why `Start`, `Write` or `Commit` last failed, as the system told it, or as `FileError` tells it.
    const std::error_code& Failure() const { return failure_; }
    /// The name of the file that the failure is of: the temporary where its name could not be cleared, and
    /// the file's own otherwise.
    const std::filesystem::path& FailedName() const { return failedName_; }

private:
    static bool WritePieces(int descriptor, std::initializer_list<Piece> pieces);
    /// Keeps `reason`, of the file's own name or of `name`, and gives false.
    bool Failed(std::error_code reason, const std::filesystem::path& name = {});
    /// A new temporary, open for writing, made after what lies at its name is removed; less than 0, with the
    /// reason kept, when it cannot be made.
    int CreateTemporary();
    /// Makes the temporary, open for reading and writing; fails on a name that exists, a link included, and
    /// follows nothing. Less than 0 when it cannot.
    int CreateNewTemporary() const;

    const OutputDirectory& directory_;
    std::filesystem::path name_;
    std::filesystem::path temporary_;
    /// The file that this made, held open so that its identity is its own.
    std::optional<OpenFile> made_;
    bool hasName_ = false;
    /// Of a temporary that is started; less than 0 when none is.
    int started_ = -1;
    bool hasStartFailed_ = false;
    /// Why the started pieces could not be put on the disk, if they could not, once that is known.
    std::future<std::error_code> startSync_;
    std::error_code failure_;
    std::filesystem::path failedName_;
};

/// Why a file's commit was refused where the system told no reason.
enum class FileError {
    /// The lock file's name no longer leads to the file that this holder locked.
    NoLongerHeld = 1,
    /// What lies at the name is not the file that this run made.
    NotOwnFile,
    /// The directory's path led to no directory when the run needed it.
    NoDirectory,
};
std::error_code make_error_code(FileError error);

/// Stages and commits in one step. `failure`, if given, gets the reason when it fails.
[[nodiscard]] bool ReplaceWholeFile(const OutputDirectory& directory, const std::filesystem::path& name,
                                    std::initializer_list<StagedFile::Piece> pieces,
                                    std::error_code* failure = nullptr);

}  // namespace Vorn

template <>
struct std::is_error_code_enum<Vorn::FileError> : std::true_type {};
