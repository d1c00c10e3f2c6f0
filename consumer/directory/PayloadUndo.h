#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "consumer/directory/ContentDigest.h"
#include "consumer/directory/Files.h"

namespace Vorn {

/// How to take a directory's payload back to the one before it. A run keeps it in a file of the directory
/// from just before its payload takes its name until its snapshot has taken its own, so that a run that is
/// cut off in between can be taken back by the next, which would otherwise apply its changes a second time.
/// No reader of the payload knows of the file.
///
/// It tells the files by what they hold, never by where they lie, so that it means the same in a copy of
/// the directory. The payload that it takes back is one of two: the earlier one, `kept` bytes and `rest`;
/// or the next one, the same `kept` bytes and then `next`. Only the bytes after the kept ones are compared:
/// a payload whose first bytes were changed meanwhile is taken for the one that they begin.
struct PayloadUndo {
    /// The most bytes of the earlier payload's rest that a run keeps: what follows its last entry, which is
    /// the closing bracket and white space, or the whole of a payload without entries.
    static constexpr std::uint64_t kMostRestBytes = std::uint64_t{1} << 20;
    /// The most bytes of a text that `Text` writes.
    static constexpr std::uint64_t kMostBytes = kMostRestBytes + 4096;

    /// The name of the snapshot that the run staged, a name in the directory itself.
    std::filesystem::path snapshot;
    /// The staged snapshot's content, which lies at the snapshot's name once the run got through.
    ContentDigest staged;
    /// How many of the earlier payload's first bytes the next payload begins with too; 0 without one.
    std::uint64_t kept = 0;
    /// The next payload's bytes after the kept ones.
    ContentDigest next;
    /// The earlier payload's bytes after the kept ones; empty when there was no earlier payload.
    std::optional<std::string> rest;

    std::string Text() const;
    /// Empty for a text that is not one that `Text` wrote, whole.
    static std::optional<PayloadUndo> Parse(std::string_view text);

    friend bool operator==(const PayloadUndo&, const PayloadUndo&) = default;
};

/// The undo of the first form (`kiv-payload-undo 1`), which tells the staged snapshot by its identity alone,
/// and tells nothing of the next payload. It means what it says only while the directory has not been copied
/// since, and it is read, never written.
struct IdentityUndo {
    std::filesystem::path snapshot;
    /// Of the staged snapshot, which lies at the snapshot's name once the run got through.
    FileIdentity staged;
    /// As in `PayloadUndo`.
    std::uint64_t kept = 0;
    std::optional<std::string> rest;

    /// Empty for a text that is not one of this form, whole.
    static std::optional<IdentityUndo> Parse(std::string_view text);
};

}  // namespace Vorn
