#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "consumer/Files.h"

namespace Vorn {

/// How to take a directory's payload back to the one before it. A run keeps it in a file of the directory
/// from just before its payload takes its name until its snapshot has taken its own, so that a run that is
/// cut off in between can be taken back by the next, which would otherwise apply its changes a second time.
/// No reader of the payload knows of the file.
struct PayloadUndo {
    /// The earlier payload: so many of its first bytes, with which the next payload begins too, then `rest`.
    struct Earlier {
        std::uint64_t kept = 0;
        std::string rest;

        friend bool operator==(const Earlier&, const Earlier&) = default;
    };

    /// The name of the snapshot that the run staged, a name in the directory itself.
    std::filesystem::path snapshot;
    /// The staged snapshot's content, which lies at the snapshot's name once the run got through.
    FileIdentity staged;
    /// Empty when there was no earlier payload.
    std::optional<Earlier> earlier;

    std::string Text() const;
    /// Empty for a text that is not one that `Text` wrote, whole.
    static std::optional<PayloadUndo> Parse(std::string_view text);

    friend bool operator==(const PayloadUndo&, const PayloadUndo&) = default;
};

}  // namespace Vorn
