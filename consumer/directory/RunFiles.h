#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "consumer/directory/ContentDigest.h"
#include "consumer/directory/Files.h"

// The files that a run keeps in its directory beside its binaries, and what a run says where one of them
// cannot be used: what the directory's dispatcher and the recovery of a cut-off run share.

namespace Vorn {

class EventManager;

/// The payload: an array of sync requests, one for each run.
extern const std::filesystem::path kPayloadName;
/// Where a run keeps its `PayloadUndo` while it commits.
extern const std::filesystem::path kUndoName;

inline constexpr auto kPayloadNotWritten = "No payload file created";
inline constexpr auto kPayloadNotRead = "Failed to read payload file.";
inline constexpr auto kUndoNotRead = "Failed to read output.undo, the undo of a cut-off run.";
inline constexpr auto kUndoNotRemoved = "Failed to remove output.undo, the undo of a cut-off run.";
/// A link at the payload's name would have the run read another's file, wherever it leads, into a payload of
/// its own.
inline constexpr auto kPayloadLinked =
    "Output directory cannot be written: output.payload.json is a link, which a run neither reads nor "
    "replaces; put the payload itself there.";

/// A file of the directory, open, and its facts.
struct Opened {
    OpenFile file;
    FileFacts facts;
};

/// The payload that lies at its name in the held directory, opened with its name not followed, so that what
/// a run reads is this file whatever its name leads to meanwhile; empty where nothing lies there. Refused
/// with `kPayloadLinked` where a link lies there; fails with `kPayloadNotRead` where it can be neither opened
/// nor told, naming the file and the system's reason where `tellsCauses`.
std::optional<Opened> OpenPayload(const OutputDirectory& directory, bool tellsCauses);

/// Whose a file is, and who may remove it, in a directory where only the owners of files may replace them.
std::string OwnerAndRemovers(std::uint64_t owner);
/// Refuses a run, before it writes anything, where a cut-off run of another user left a file at a name that
/// this run clears, and this user may not remove it.
[[noreturn]] void RefuseLeftoverOfAnother(const std::filesystem::path& name, std::uint64_t owner);

/// Adds the bytes of an open file from `from` up to `to`: false unless all could be read, with the reason in
/// `failure`.
bool AddBytes(ContentDigester& digester, const OpenFile& file, std::uint64_t from, std::uint64_t to,
              std::error_code& failure);

/// Posts the file and the system's reason, and what `more` says, in a warning to `events`.
void TellCause(const EventManager& events, const std::filesystem::path& name, const std::error_code& reason,
               const std::string& more = {});
/// Fails with `message`, which callers may rely on. Where `tellsCauses`, the file and the system's reason
/// are told too: in an event to `events` first, or where there are none, as before the run has begun, in
/// the message.
[[noreturn]] void FailOnFile(const char* message, const std::filesystem::path& name,
                             const std::error_code& reason, bool tellsCauses,
                             const EventManager* events = nullptr);

}  // namespace Vorn
