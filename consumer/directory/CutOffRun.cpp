#include "consumer/directory/CutOffRun.h"

#include <filesystem>

#include "consumer/directory/ContentDigest.h"
#include "consumer/directory/PayloadUndo.h"
#include "consumer/directory/RunFiles.h"
#include "workflow/Fail.h"

namespace Vorn {
namespace {

namespace fs = std::filesystem;

/// What an undo that cannot be followed is refused with: a problem, then what removing the undo would mean.
constexpr auto kUndoRefused = "Cannot take back a cut-off run: output.undo ";
constexpr auto kUnchanged = ". The payload and the binaries were not changed";
/// For a file that no run leaves.
constexpr auto kNoRunsUndo = "; no run of this plug-in leaves such a file, so removing it undoes nothing.";
/// For an undo of a run that this run cannot take back.
constexpr auto kRemovingKeeps =
    ". Removing output.undo keeps the payload as it stands: where that holds the cut-off run while the "
    "snapshot is the one before it, the next update applies that run's changes a second time.";

[[noreturn]] void RefuseUndo(const std::string& problem, const std::string& meaning = kRemovingKeeps) {
    Fail(kUndoRefused + problem + kUnchanged + meaning);
}

constexpr auto kNeither =
    "tells of a run that was cut off, and the payload is neither the one before that run nor the one that "
    "it wrote, so it cannot be taken back";
constexpr auto kPayloadMissing =
    "tells of a run that was cut off, and the payload that it takes back is missing";

/// Only a snapshot that is not there tells that the run did not get through: one that cannot be read, or a
/// file of another kind at its name, tells nothing.
[[noreturn]] void RefuseUnreadableSnapshot(const fs::path& name, const std::error_code& reason) {
    RefuseUndo("tells of a run that was cut off, whose snapshot " + name.string() +
                   " cannot be read: " + reason.message(),
               "; run again once it can be read.");
}
[[noreturn]] void RefuseSnapshotOfAnotherKind(const fs::path& name, const char* kind) {
    RefuseUndo("tells of a run that was cut off, whose snapshot " + name.string() + kind,
               "; run again once the snapshot or nothing lies there.");
}

/// Follows the undo of one directory.
class Recovery {
public:
    Recovery(const OutputDirectory& directory, bool tellsCauses)
        : directory_(directory), tellsCauses_(tellsCauses) {}

    void TakeBack();

private:
    /// The undo that a cut-off run left, open, and its text.
    struct UndoFile {
        OpenFile file;
        std::string text;
    };
    /// Empty where there is none. Refused where what lies at its name is not one that this user's run
    /// could have followed, or that this user may remove; fails where it cannot be read.
    std::optional<UndoFile> ReadUndo() const;
    /// The payload of the run that the undo tells of, where it is to be taken back; empty where that run got
    /// through, or the payload is the earlier one still.
    std::optional<Opened> CutOffPayload(const PayloadUndo& undo) const;
    std::optional<Opened> CutOffPayload(const IdentityUndo& undo) const;
    /// The payload of either form of undo; empty where there is none and was none before the run, or where
    /// it is the earlier one still. Refused unless it is a regular file that holds the kept bytes.
    std::optional<Opened> PayloadToTakeBack(std::uint64_t kept, const std::optional<std::string>& rest) const;
    /// Whether the payload goes on after the kept bytes with `rest`, and ends there: it is the earlier one.
    bool Ends(const OpenFile& payload, const FileFacts& facts, std::uint64_t kept,
              const std::optional<std::string>& rest) const;
    /// A snapshot that lies at its name, open; empty where nothing does. Refused where it cannot be told,
    /// or where a file of another kind lies there.
    std::optional<Opened> OpenSnapshot(const fs::path& name) const;
    [[noreturn]] void FailOnFile(const char* message, const fs::path& name,
                                 const std::error_code& reason) const {
        Vorn::FailOnFile(message, name, reason, tellsCauses_);
    }

    const OutputDirectory& directory_;
    const bool tellsCauses_;
};

// Nearly every run finds none, which it tells without a file of its own.
std::optional<Recovery::UndoFile> Recovery::ReadUndo() const {
    std::error_code failure;
    std::optional<OpenFile> file =
        directory_.FactsAt(kUndoName, &failure)
            ? OpenFile::Open(directory_, kUndoName, /*followsLink=*/false, &failure)
            : std::nullopt;
    if (!file && failure == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (!file && failure == std::errc::too_many_symbolic_link_levels) {
        RefuseUndo("is a link", kNoRunsUndo);
    }
    if (!file) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    const std::optional<FileFacts> facts = file->Facts(&failure);
    if (!facts) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    constexpr auto kNotAFile = "is not a regular file of one name";
    if (!facts->isRegular) {
        RefuseUndo(kNotAFile, kNoRunsUndo);
    }
    // A copy of the directory made with links has an undo of two names, which may well be a run's.
    if (facts->links != 1) {
        RefuseUndo(
            kNotAFile,
            ". Where its other name is that of a copy of the directory made with links, remove that one, "
            "the copy's, and the next run here takes the cut-off run back.");
    }
    if (facts->size > PayloadUndo::kMostBytes) {
        RefuseUndo("is larger than a run writes", kNoRunsUndo);
    }
    // Only what a run of a user who could have replaced the payload wrote is followed: the file of another
    // user could otherwise rewrite this user's payload.
    if (!directory_.CouldReplace(facts->owner, kPayloadName)) {
        RefuseUndo("belongs to a user who could not have replaced the payload",
                   directory_.MayReplace(kUndoName)
                       ? std::string(kNoRunsUndo)
                       : std::string(kNoRunsUndo) + " It is " + OwnerAndRemovers(facts->owner));
    }
    if (!directory_.MayReplace(kUndoName)) {
        RefuseLeftoverOfAnother(kUndoName, facts->owner);
    }
    std::optional<std::string> text = file->Read(0, facts->size, &failure);
    if (!text) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    return UndoFile{std::move(*file), std::move(*text)};
}

void Recovery::TakeBack() {
    const std::optional<UndoFile> undo = ReadUndo();
    if (!undo) {
        return;
    }
    // It is written whole under its name, so one that cannot be parsed is not of this plug-in's making, or
    // of a newer form.
    const auto takeBack = [&](const auto& parsed) {
        if (const std::optional<Opened> payload = CutOffPayload(parsed)) {
            if (const std::error_code reason =
                    WriteBack(directory_, payload->file, parsed.kept, parsed.rest)) {
                FailOnFile(kPayloadNotWritten, kPayloadName, reason);
            }
        }
    };
    if (const std::optional<PayloadUndo> digests = PayloadUndo::Parse(undo->text)) {
        takeBack(*digests);
    } else if (const std::optional<IdentityUndo> identities = IdentityUndo::Parse(undo->text)) {
        takeBack(*identities);
    } else {
        RefuseUndo(
            "is not of the form that this plug-in writes",
            "; a later build may take it back. Removing it keeps the payload as it stands, with whatever "
            "of the cut-off run it holds.");
    }
    if (std::error_code failure; !directory_.RemoveIfSame(kUndoName, undo->file, &failure)) {
        FailOnFile(kUndoNotRemoved, kUndoName, failure);
    }
}

std::optional<Opened> Recovery::PayloadToTakeBack(std::uint64_t kept,
                                                  const std::optional<std::string>& rest) const {
    std::optional<Opened> payload = OpenPayload(directory_, tellsCauses_);
    if (!payload && rest) {
        RefuseUndo(kPayloadMissing);
    }
    if (!payload) {
        return std::nullopt;
    }
    if (!payload->facts.isRegular || payload->facts.size < kept) {
        RefuseUndo(kNeither);
    }
    if (Ends(payload->file, payload->facts, kept, rest)) {
        return std::nullopt;
    }
    return payload;
}

bool Recovery::Ends(const OpenFile& payload, const FileFacts& facts, std::uint64_t kept,
                    const std::optional<std::string>& rest) const {
    if (!rest || facts.size - kept != rest->size()) {
        return false;
    }
    std::error_code failure;
    const std::optional<std::string> after = payload.Read(kept, facts.size, &failure);
    if (!after) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    return after == rest;
}

std::optional<Opened> Recovery::OpenSnapshot(const fs::path& name) const {
    std::error_code failure;
    std::optional<OpenFile> file = OpenFile::Open(directory_, name, /*followsLink=*/false, &failure);
    if (!file && failure == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (!file && failure == std::errc::too_many_symbolic_link_levels) {
        RefuseSnapshotOfAnotherKind(name, " is a link");
    }
    const std::optional<FileFacts> facts = file ? file->Facts(&failure) : std::nullopt;
    if (!facts) {
        RefuseUnreadableSnapshot(name, failure);
    }
    if (!facts->isRegular) {
        RefuseSnapshotOfAnotherKind(name, " is not a regular file");
    }
    return Opened{std::move(*file), *facts};
}

// The payload is the earlier one still, or the next, which the run wrote. A snapshot that holds what the run
// staged has taken its name, and the run got through.
std::optional<Opened> Recovery::CutOffPayload(const PayloadUndo& undo) const {
    std::optional<Opened> payload = PayloadToTakeBack(undo.kept, undo.rest);
    if (!payload) {
        return std::nullopt;
    }
    std::error_code failure;
    ContentDigester next;
    const bool isNext = payload->facts.size - undo.kept == undo.next.size &&
                        AddBytes(next, payload->file, undo.kept, payload->facts.size, failure) &&
                        next.Finish() == undo.next;
    if (failure) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    if (!isNext) {
        RefuseUndo(kNeither);
    }
    std::optional<ContentDigest> staged;
    if (const std::optional<Opened> snapshot = OpenSnapshot(undo.snapshot)) {
        ContentDigester digester;
        if (!AddBytes(digester, snapshot->file, 0, snapshot->facts.size, failure)) {
            RefuseUnreadableSnapshot(undo.snapshot, failure);
        }
        staged = digester.Finish();
    }
    if (staged == undo.staged) {
        return std::nullopt;
    }
    return payload;
}

// The undo of form 1 tells the snapshot by its identity, which a copy of the directory would not keep; a
// copy onto another file system at least shows in the payload's device.
std::optional<Opened> Recovery::CutOffPayload(const IdentityUndo& undo) const {
    std::optional<Opened> payload = PayloadToTakeBack(undo.kept, undo.rest);
    if (!payload) {
        return std::nullopt;
    }
    if (payload->facts.identity.volume != undo.staged.volume) {
        RefuseUndo(
            "is an earlier build's, which tells the snapshot by where it lay, and the directory has moved to "
            "another file system since, so it cannot be taken back");
    }
    const std::optional<Opened> snapshot = OpenSnapshot(undo.snapshot);
    if (snapshot && snapshot->facts.identity == undo.staged) {
        return std::nullopt;
    }
    return payload;
}

}  // namespace

void TakeBackCutOffRun(const OutputDirectory& directory, bool tellsCauses) {
    Recovery(directory, tellsCauses).TakeBack();
}

// The payload's first bytes are taken from the file that was checked, whatever has taken its name since.
std::error_code WriteBack(const OutputDirectory& directory, const OpenFile& payload, std::uint64_t kept,
                          const std::optional<std::string>& rest) {
    std::error_code failure;
    const bool isWritten = rest ? ReplaceWholeFile(directory, kPayloadName,
                                                   {StagedFile::Range{payload, 0, kept}, *rest}, &failure)
                                : directory.RemoveIfSame(kPayloadName, payload, &failure);
    return isWritten ? std::error_code() : failure;
}

}  // namespace Vorn
