#include "consumer/directory/RunFiles.h"

#include <algorithm>
#include <cerrno>

#include "host/api/Events.h"
#include "host/api/Exceptions.h"
#include "host/kiv_util/KivTestUtil.h"
#include "workflow/Fail.h"

namespace Vorn {

namespace fs = std::filesystem;

const fs::path kPayloadName = KivTestUtil::kPayloadFileName;
const fs::path kUndoName = "output.undo";

std::string OwnerAndRemovers(std::uint64_t owner) {
    return "user " + std::to_string(owner) +
           "'s, and only that user, the directory's owner or root may remove it there.";
}

void RefuseLeftoverOfAnother(const fs::path& name, std::uint64_t owner) {
    Fail("Output directory cannot be written: " + name.string() + ", which a cut-off run left, is " +
         OwnerAndRemovers(owner));
}

bool AddBytes(ContentDigester& digester, const OpenFile& file, std::uint64_t from, std::uint64_t to,
              std::error_code& failure) {
    constexpr std::uint64_t kBufferBytes = std::uint64_t{1} << 20;
    std::string buffer;
    for (std::uint64_t at = from; at < to; at += buffer.size()) {
        buffer.resize(static_cast<std::size_t>(std::min(kBufferBytes, to - at)));
        if (!file.ReadWhole(at, buffer)) {
            failure = std::error_code(errno, std::generic_category());
            return false;
        }
        digester.Add(buffer);
    }
    return true;
}

std::optional<Opened> OpenPayload(const OutputDirectory& directory, bool tellsCauses) {
    std::error_code failure;
    std::optional<OpenFile> file = OpenFile::Open(directory, kPayloadName, /*followsLink=*/false, &failure);
    if (!file && failure == std::errc::no_such_file_or_directory) {
        return std::nullopt;
    }
    if (!file && failure == std::errc::too_many_symbolic_link_levels) {
        Fail(kPayloadLinked);
    }
    const std::optional<FileFacts> facts = file ? file->Facts(&failure) : std::nullopt;
    if (!facts) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure, tellsCauses);
    }
    return Opened{std::move(*file), *facts};
}

void TellCause(const EventManager& events, const fs::path& name, const std::error_code& reason,
               const std::string& more) {
    events.Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Warning,
                               GeneralException(name.string() + ": " + reason.message() + more)));
}

void FailOnFile(const char* message, const fs::path& name, const std::error_code& reason, bool tellsCauses,
                const EventManager* events) {
    if (!reason || !tellsCauses) {
        Fail(message);
    }
    if (!events) {
        Fail(std::string(message) + " (" + name.string() + ": " + reason.message() + ")");
    }
    TellCause(*events, name, reason);
    Fail(message);
}

}  // namespace Vorn
