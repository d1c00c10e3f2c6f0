/*
 * Turns the words of the command line into one `Arguments` value, or throws
 * `std::invalid_argument` at the first word it cannot use. A single pass takes an option and,
 * where it needs one, the word after it as its value. Numbers are checked for form and range
 * before they are stored, and headers are gathered in a list of their own. Whether the target
 * options fit together is decided only after the last word.
 */
#include "examples/Arguments.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <stdexcept>
#include <string_view>

#include "client/runtime/HeaderRules.h"

namespace sample {
namespace {

using Vorn::StringUtil::ToUTF16;

// The whole text must be a number within both bounds: `12x`, an empty text and a number too large
// for the type all throw. `from_chars` skips no blanks and takes no plus sign, and it takes a
// minus only for signed types, so `-1` fails as a part count.
template <class Number>
Number ParseNumber(const std::string& option, std::string_view text, Number least = 0,
                   Number most = std::numeric_limits<Number>::max()) {
    Number number{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < least || number > most) {
        throw std::invalid_argument(option + " cannot be " + std::string(text));
    }
    return number;
}

/// The client refuses the headers that it or its HTTP library writes itself. A fulfillment that cannot start
/// says only that it could not, so the sample host names such a header at once.
bool IsWrittenByTheClient(std::string_view name) {
    // A header's name is ASCII, as a name of either width.
    const utility::string_t wide(name.begin(), name.end());
    return norvane::kiv::client::api::isLibraryHeader(wide) ||
           norvane::kiv::client::api::isClientHeader(wide);
}

// Splits at the first colon, so the value may hold more of them, and drops the blanks before the
// value: `Accept: a:b` gives `Accept` and `a:b`.
Vorn::NameValuePairW ParseHeader(const std::string& text) {
    const std::size_t colon = text.find(':');
    if (colon == 0 || colon == std::string::npos) {
        throw std::invalid_argument("--header takes NAME:VALUE");
    }
    if (const std::string name = text.substr(0, colon); IsWrittenByTheClient(name)) {
        throw std::invalid_argument("--header cannot give " + name + ", which the client writes itself");
    }
    // When only blanks or nothing follow the colon, the search gives `npos`. Cut down to the size,
    // it makes `substr` return an empty value, where `npos` itself would make it throw
    // `std::out_of_range`.
    const std::size_t value = std::min(text.find_first_not_of(' ', colon + 1), text.size());
    return {ToUTF16(text.substr(0, colon)), ToUTF16(text.substr(value))};
}

}  // namespace

Arguments ParseArguments(std::span<char*> words) {
    Arguments arguments;
    Vorn::EditableKivServiceSettings& settings = arguments.settings;
    // Set before the loop, so that `--verbosity` can replace it.
    settings.SetLogVerbosity(Vorn::KivConsumerLogVerbosityEnum::Requests);
    Vorn::NameValuePairSetW headers;

    for (auto next = words.begin(); next != words.end();) {
        const std::string option = *next++;
        // Takes the next word whatever it looks like: `--out --update` names a directory
        // `--update`.
        const auto value = [&]() -> std::string {
            return next != words.end() ? *next++ : throw std::invalid_argument(option + " needs a value");
        };
        if (option == "--out") {
            arguments.directory = value();
        } else if (option == "--url") {
            arguments.url = value();
        } else if (option == "--collection") {
            settings.SetCollectionId(ToUTF16(value()));
        } else if (option == "--update") {
            arguments.update = true;
        } else if (option == "--revision") {
            arguments.recipe.revision = ParseNumber(option, value(), 1, kLastRevision);
        } else if (option == "--parts") {
            arguments.recipe.parts = ParseNumber<std::uint32_t>(option, value());
        } else if (option == "--mesh-bytes") {
            arguments.recipe.meshBytes = ParseNumber<std::uint32_t>(option, value());
        } else if (option == "--geometric-sets") {
            arguments.geometricSets = true;
        } else if (option == "--log") {
            arguments.logFile = value();
        } else if (option == "--verbosity") {
            settings.SetLogVerbosity(
                Vorn::KivConsumerLogVerbosityEnum{ParseNumber<std::uint32_t>(option, value())});
        } else if (option == "--header") {
            headers.push_back(ParseHeader(value()));
        } else if (option == "--proxy") {
            settings.SetProxyUrl(ToUTF16(value()));
        } else if (option == "--timeout") {
            settings.SetRequestTimeout(ParseNumber<std::uint32_t>(option, value(), 1));
        } else if (option == "--reattempts") {
            settings.SetMaximumRequestReattempts(ParseNumber<std::uint32_t>(option, value()));
        } else {
            throw std::invalid_argument("unknown option " + option);
        }
    }

    // Equal means that both are empty or both are given, and either is refused. An empty word
    // after `--out` counts as not given.
    if (arguments.directory.empty() == arguments.url.empty()) {
        throw std::invalid_argument("give either --out or --url");
    }
    settings.SetCustomHeaders(headers);
    return arguments;
}

}  // namespace sample
