/*
 * Holds what the command line can ask of the sample host, from the target to the shape of the
 * design.
 */
#pragma once

#include <span>
#include <string>

#include "examples/SampleDesign.h"
#include "include/KivServiceSettings.h"

namespace sample {

// Printed by `main` after an `std::invalid_argument`. The range of `--revision` is spelled out
// here, so it must be changed together with `kLastRevision`.
inline constexpr auto kUsage =
    R"(usage: sample-host --out DIR                    write into a directory, made if absent
       sample-host --url URL --collection ID    write into an exchange; the token is read from KIV_TOKEN
the design:  --update  --revision 1..4  --parts N  --mesh-bytes B  --geometric-sets
the service: --log FILE  --verbosity 0..4  --header NAME:VALUE  --proxy URL  --timeout SECONDS  --reattempts N
)";

struct Arguments {
    // Exactly one of these two is set.
    std::string directory;
    std::string url;

    Recipe recipe;
    bool update = false;
    bool geometricSets = false;
    // Used only with a URL, as the consumer's output path.
    std::string logFile;
    Vorn::EditableKivServiceSettings settings;
};

/// Throws `std::invalid_argument`.
Arguments ParseArguments(std::span<char*> words);

}  // namespace sample
