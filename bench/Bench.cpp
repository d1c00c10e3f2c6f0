// Measures each piece of work beside its yardstick, and prints the ratios as a Markdown table.
//
// Whatever is measured for its memory runs as a process of its own: the sample host, or this program in one
// of the roles that `main` knows. The loopback service stays in this process.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iomanip>
#include <iostream>

#include <cpprest/json.h>
#include <httplib.h>
#include <unistd.h>

#include "host/kiv_util/KivTestUtil.h"
#include "tests/consumer/Harness.h"

namespace {

using namespace kivtest;
using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr double kMegabyte = 1e6;
constexpr auto kSmallMeshes = " --mesh-bytes 200";
constexpr sample::Recipe kGigabyte{.parts = 1'000, .meshBytes = 1'000'000};

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double Time(const auto& work) {
    const auto start = Clock::now();
    work();
    return Seconds(Clock::now() - start);
}

/// The best of three tries, for work where noise would matter.
double Fastest(const auto& measure) {
    return std::min({measure(), measure(), measure()});
}

void Check(bool succeeded, const std::string& what) {
    if (!succeeded) {
        throw std::runtime_error("failed: " + what);
    }
}

struct Usage {
    double seconds = 0;
    double megabytes = 0;
    std::string output;
    /// The process's own, in user and system mode.
    double cpuSeconds = 0;
};

/// Through GNU time, because a child of this large process would inherit its peak memory.
Usage Run(const std::string& command) {
    const TemporaryDirectory scratch;
    const std::string line = "/usr/bin/time -f '%M %U %S' -o " + (scratch / "peak").string() + ' ' + command +
                             " >" + (scratch / "out").string();
    const double seconds = Time([&] { Check(std::system(line.c_str()) == 0, command); });
    std::istringstream peak(ReadFile(scratch / "peak"));
    double kilobytes = 0;
    double user = 0;
    double system = 0;
    peak >> kilobytes >> user >> system;
    return {seconds, kilobytes * 1024 / kMegabyte, ReadFile(scratch / "out"), user + system};
}

std::string Self() {
    return '\'' + std::filesystem::read_symlink("/proc/self/exe").string() + '\'';
}

std::string HostInto(const TemporaryDirectory& directory) {
    return "'" KIV_SAMPLE_HOST "' --out " + directory.Path().string();
}

std::string HostInto(const KivService& service) {
    return "env KIV_TOKEN=" + service.Token() + " '" KIV_SAMPLE_HOST "' --url " + service.ExchangeUrl() +
           " --collection " + service.CollectionId();
}

std::string Parts(std::size_t count) {
    return " --parts " + std::to_string(count);
}

/// What a row must reach.
struct Target {
    enum Kind { AtMostTimes, AtLeastTimes, AtMostLonger } kind;
    double bound;
};

void Row(const std::string& work, double measured, const std::string& yardstick, double reference,
         const char* unit, Target target) {
    const bool isDifference = target.kind == Target::AtMostLonger;
    const double outcome = isDifference ? measured - reference : measured / reference;
    const bool isMet =
        target.kind == Target::AtLeastTimes ? outcome >= target.bound : outcome <= target.bound;
    const auto show = [](double value, const char* suffix) {
        return (std::ostringstream() << std::fixed << std::setprecision(value < 100 ? 2 : 0) << value
                                     << suffix)
            .str();
    };
    const char* outcomeUnit = isDifference ? " s more" : " x";
    std::cout << "| " << work << " | " << show(measured, unit) << " | " << yardstick << " | "
              << show(reference, unit) << " | " << show(outcome, outcomeUnit) << " | "
              << (target.kind == Target::AtLeastTimes ? "at least " : "at most ") << target.bound
              << (isMet ? "" : ", MISSED") << " |" << std::endl;
}

/// The two take turns, so that a slow spell of the machine falls on both alike.
void DirectoryAgainstTheJsonLibrary() {
    const TemporaryDirectory directory;
    // Each create has a directory to itself: one that holds a snapshot without its payload is refused.
    const auto createInDirectory = [&] {
        for (const auto& entry : std::filesystem::directory_iterator(directory.Path())) {
            if (entry.path().filename() != "compact.json") {
                std::filesystem::remove(entry.path());
            }
        }
        return Run(HostInto(directory) + Parts(50'000) + kSmallMeshes);
    };
    Usage host = createInDirectory();
    WriteFile(directory / "compact.json", json::parse(ReadFile(directory / "output.payload.json")).dump());
    const auto reserialise = [&] {
        return Run(Self() + " reserialise " + (directory / "compact.json").string());
    };
    Usage library = reserialise();
    double hostSeconds = host.seconds;
    double librarySeconds = std::stod(library.output);
    for (int turn = 1; turn < 3; ++turn) {
        host = createInDirectory();
        hostSeconds = std::min(hostSeconds, host.seconds);
        library = reserialise();
        librarySeconds = std::min(librarySeconds, std::stod(library.output));
    }

    const std::string yardstick = "cpprestsdk parses, serialises and frees the payload";
    Row("create 50,000 parts in a directory", hostSeconds, yardstick, librarySeconds, " s",
        {Target::AtMostTimes, 1.5});
    Row("its peak memory", host.megabytes, "the same", library.megabytes, " MB", {Target::AtMostTimes, 1});
}

/// The sample host's runs into `directory`, a create and then an update to each revision.
void Prepare(const TemporaryDirectory& directory, std::size_t parts, std::initializer_list<int> revisions) {
    const std::string host = HostInto(directory) + Parts(parts) + kSmallMeshes;
    for (const int revision : revisions) {
        Run(host + " --revision " + std::to_string(revision) +
            (revision == *revisions.begin() ? "" : " --update"));
    }
}

/// An update to `revision` of a copy of `earlier`. The copy is on the disk before the run starts, so that
/// its writing falls on no run.
Usage UpdateCopyOf(const TemporaryDirectory& earlier, std::size_t parts, int revision) {
    const TemporaryDirectory copy;
    std::filesystem::copy(earlier.Path(), copy.Path(), std::filesystem::copy_options::recursive);
    sync();
    return Run(HostInto(copy) + Parts(parts) + kSmallMeshes + " --revision " + std::to_string(revision) +
               " --update");
}

/// The best of three turns of each, in time and in memory, the two taking turns.
std::pair<Usage, Usage> InTurns(const auto& one, const auto& other) {
    std::pair<Usage, Usage> best{{HUGE_VAL, HUGE_VAL, {}, HUGE_VAL}, {HUGE_VAL, HUGE_VAL, {}, HUGE_VAL}};
    for (int turn = 0; turn < 3; ++turn) {
        for (auto [usage, into] : {std::pair(one(), &best.first), std::pair(other(), &best.second)}) {
            into->seconds = std::min(into->seconds, usage.seconds);
            into->megabytes = std::min(into->megabytes, usage.megabytes);
            into->cpuSeconds = std::min(into->cpuSeconds, usage.cpuSeconds);
        }
    }
    return best;
}

void UpdateAgainstCreate() {
    const TemporaryDirectory earlier;
    Prepare(earlier, 50'000, {1, 2});
    const auto [update, create] =
        InTurns([&] { return UpdateCopyOf(earlier, 50'000, 3); },
                [] {
                    const TemporaryDirectory fresh;
                    sync();
                    return Run(HostInto(fresh) + Parts(50'000) + kSmallMeshes + " --revision 3");
                });
    Row("update 50,000 parts, revision 2 to 3", update.seconds, "creating revision 3 afresh", create.seconds,
        " s", {Target::AtMostTimes, 1.25});
    Row("its peak memory", update.megabytes, "the same", create.megabytes, " MB",
        {Target::AtMostTimes, 1.25});
}

void UpdateAgainstHistory() {
    const TemporaryDirectory ten;
    const TemporaryDirectory two;
    Prepare(ten, 20'000, {1, 2, 3, 2, 3, 2, 3, 2, 3, 2});
    Prepare(two, 20'000, {1, 2});
    const auto [onTen, onTwo] =
        InTurns([&] { return UpdateCopyOf(ten, 20'000, 3); }, [&] { return UpdateCopyOf(two, 20'000, 3); });
    Row("update 20,000 parts, revision 2 to 3, on a directory of 10 runs", onTen.seconds, "of 2 runs",
        onTwo.seconds, " s", {Target::AtMostTimes, 1.3});
    Row("its peak memory", onTen.megabytes, "the same", onTwo.megabytes, " MB", {Target::AtMostTimes, 1.3});
}

/// Gives the components of every asset that the directory's payload inserts a note.
void AddNotes(const TemporaryDirectory& directory, const std::string& note) {
    const std::filesystem::path file = directory / "output.payload.json";
    json payload = json::parse(ReadFile(file));
    for (json& entry : payload) {
        if (const auto assets = entry.find("assets"); assets != entry.end() && assets->contains("insert")) {
            for (json& asset : (*assets)["insert"]) {
                asset["components"]["note"] = note;
            }
        }
    }
    WriteFile(file, payload.dump(1, '\t'));
}

/// Texts full of escapes, such as Windows paths, against plain texts of the same length.
void UpdateOverEscapedTexts() {
    constexpr std::size_t kNoteBytes = 2'000;
    const TemporaryDirectory escaped;
    const TemporaryDirectory plain;
    Prepare(escaped, 20'000, {1, 2});
    Prepare(plain, 20'000, {1, 2});
    AddNotes(escaped, std::string(kNoteBytes / 2, '\\'));
    AddNotes(plain, std::string(kNoteBytes, 'x'));
    const auto [onEscaped, onPlain] = InTurns([&] { return UpdateCopyOf(escaped, 20'000, 3); },
                                              [&] { return UpdateCopyOf(plain, 20'000, 3); });
    Row("update 20,000 parts whose components carry 2,000 bytes of escaped backslashes", onEscaped.seconds,
        "of plain letters", onPlain.seconds, " s", {Target::AtMostTimes, 1.3});
}

/// The text of `unit` over and over, `bytes` long.
std::string Repeated(std::string_view unit, std::size_t bytes) {
    std::string text;
    text.reserve(bytes + unit.size());
    while (text.size() < bytes) {
        text += unit;
    }
    return text;
}

/// Seconds of the host's query over the payload, the best of three, each a read of the whole file.
double QuerySeconds(const std::string& payload) {
    const TemporaryDirectory directory;
    const std::filesystem::path file = directory / "output.payload.json";
    WriteFile(file, payload);
    const std::vector<Vorn::KivCustomId> start{Vorn::KivCustomId(Vorn::IdFromKiv_t{}, "a")};
    return Fastest([&] {
        // A file of another time is read again.
        std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 1s);
        return Time([&] {
            Vorn::KivTestUtil::QueryOutgoingRelationships(start, directory.Path().u16string(), {}, nullptr);
        });
    });
}

/// The host's query over texts full of escapes, against plain texts in the same place, and over records
/// with a number that a double cannot hold, against the same records without it.
void QueryOverTexts() {
    constexpr std::size_t kBytes = 150'000'000;
    const auto row = [](const std::string& work, const std::string& payload, const std::string& plain,
                        const std::string& yardstick) {
        const double escaped = QuerySeconds(payload);
        Row(work, escaped, yardstick, QuerySeconds(plain), " s", {Target::AtMostTimes, 1.3});
    };
    const auto skipped = [](const std::string& text) {
        return R"([{"assets": {"insert": [{"id": "a", "components": {"note": ")" + text + R"("}}]}}])";
    };
    const auto member = [](const std::string& text) { return R"([{"note": ")" + text + R"("}])"; };
    const auto name = [](const std::string& text) { return R"([{")" + text + R"(": 1}])"; };
    const std::string letters = Repeated("x", kBytes);
    const std::string plain = "plain letters there";
    row("query: escaped backslashes in a skipped container", skipped(Repeated(R"(\\)", kBytes)),
        skipped(letters), plain);
    row("query: mixed escapes in a text that stands as an entry's member",
        member(Repeated(R"(a\\b\"c\/d\ne\u00e9f\t)", kBytes)), member(letters), plain);
    row("query: all backslashes escaped, there", member(Repeated(R"(\\)", kBytes)), member(letters), plain);
    row("query: escaped quotes, there", member(Repeated(R"(\")", kBytes)), member(letters), plain);
    row("query: escapes in a member's name", name(Repeated(R"(\u0061\\)", kBytes)), name(letters), plain);
    // Names as short as those that the walk looks for, which it reads rather than passes over.
    const auto names = [](std::string_view unit, std::size_t length) {
        const std::string named = "\"" + Repeated(unit, length) + "\": 1";
        std::string entries = "[";
        while (entries.size() < kBytes) {
            entries += "{" + named;
            for (int i = 1; i < 10; ++i) {
                entries += ", " + named;
            }
            entries += "}, ";
        }
        return entries + "{}]";
    };
    for (const auto& [unit, length] :
         {std::pair(R"(\u0061\\)", 24), std::pair(R"(\u0061\\)", 64), std::pair(R"(\")", 60)}) {
        row("query: entries of members named with " + std::to_string(length) + " bytes of " + unit,
            names(unit, length), names("x", length), "plain names of that length");
    }

    std::string records = R"([{"relationships": {"insert": [)";
    for (std::size_t i = 0; records.size() < kBytes; ++i) {
        const std::string id = std::to_string(i % 1'000);
        records += R"({"type": "has", "from": {"asset": {"id": "a)" + id +
                   R"("}}, "to": {"asset": {"id": "b)" + id + R"("}}, "n": 1}, )";
    }
    const std::string end =
        R"({"type": "has", "from": {"asset": {"id": "a"}}, "to": {"asset": {"id": "z"}}, "n": )";
    row("query: records with one number beyond a double at the end", records + end + "1e400}]}}]",
        records + end + "1}]}}]", "the same without it");
}

/// The sample host's own time, against a loopback service that answers at once.
void ServiceAgainstDirectory() {
    const std::string design = Parts(50'000) + kSmallMeshes;
    const auto [service, directory] = InTurns(
        [&] {
            const KivService kiv({.keepsParts = false, .readsSyncs = false});
            return Run(HostInto(kiv) + design);
        },
        [&] {
            const TemporaryDirectory fresh;
            sync();
            return Run(HostInto(fresh) + design);
        });
    Row("create 50,000 parts in a service that answers at once, CPU", service.cpuSeconds, "in a directory",
        directory.cpuSeconds, " s", {Target::AtMostTimes, 1.5});
    Row("its wall time", service.seconds, "the same", directory.seconds, " s", {Target::AtMostTimes, 1.5});
    Row("its peak memory", service.megabytes, "the same", directory.megabytes, " MB",
        {Target::AtMostTimes, 1});
}

template <class Output>
void Scaling(const std::string& where) {
    // Each the best of three: a run of 5,000 parts takes about a second, where noise would matter.
    const auto createAndUpdate = [](std::size_t parts) {
        std::array best{HUGE_VAL, HUGE_VAL};
        for (int run = 0; run < 3; ++run) {
            const Output output;
            const std::string host = HostInto(output) + Parts(parts) + kSmallMeshes;
            best[0] = std::min(best[0], Run(host + " --revision 2").seconds);
            best[1] = std::min(best[1], Run(host + " --revision 3 --update").seconds);
        }
        return best;
    };
    const auto small = createAndUpdate(5'000);
    const auto large = createAndUpdate(50'000);
    Row("create 50,000 parts in " + where, large[0], "5,000 parts", small[0], " s",
        {Target::AtMostTimes, 13});
    Row("move them all", large[1], "5,000 parts", small[1], " s", {Target::AtMostTimes, 13});
}

void UnsupportedObjects() {
    const auto measure = [](std::size_t count) {
        Vorn::Scene::Design design = sample::MakeDesign({.parts = 0});
        for (std::size_t i = 0; i < count; ++i) {
            design.objects.push_back(
                {"layer-" + std::to_string(i), "", Vorn::Scene::Auxiliary{Vorn::SCOTypeEnum::Layer}});
        }
        const Host host = Walking(std::move(design));
        return Fastest([&] {
            const TemporaryDirectory directory;
            Cloud cloud;
            cloud.log = directory / "log.json";
            cloud.settings.SetLogVerbosity(Vorn::KivConsumerLogVerbosityEnum::Requests);
            return Time(
                [&] { Check(cloud.Run(Mode::Create, host).empty(), "the run with unsupported objects"); });
        });
    };
    Row("100,000 unsupported objects, with a log", measure(100'000), "10,000", measure(10'000), " s",
        {Target::AtMostTimes, 13});
}

double PutSeconds(const KivService& service) {
    const KivService::Interval interval = service.PutInterval().value();
    return Seconds(interval.end - interval.start);
}

/// Has curl put as many parts, with as many bytes in all, as `uploadRequest` announced.
double CurlSeconds(const std::string& uploadRequest, std::size_t bytes) {
    const KivService service({.keepsParts = false});
    httplib::Client client(service.Endpoint());
    client.set_bearer_token_auth(service.Token());
    const auto post = [&](const std::string& path, const json& body) {
        const auto answer = client.Post(service.ExchangeUrl().substr(service.Endpoint().size()) + path,
                                        body.dump(), "application/json");
        Check(answer && answer->status < 300, path);
        return json::parse(answer->body);
    };
    json request = json::parse(uploadRequest);
    for (json& binary : request["binaries"]) {
        binary.erase("revisionId");
    }
    const std::string id = post("/fulfillments:start", nullptr)["id"];
    const json answer = post("/fulfillments/" + id + "/binaries:upload", request);

    std::vector<json> urls;
    for (const json& binary : answer["binaries"]) {
        urls.insert(urls.end(), binary["uploadUrls"].begin(), binary["uploadUrls"].end());
    }

    // A file for each part: one file sent again and again would never leave the processor's cache.
    const TemporaryDirectory scratch;
    const std::string part(bytes / urls.size(), 'x');
    std::string transfers;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const std::string file = scratch / std::to_string(i);
        WriteFile(file, part);
        transfers += "upload-file " + file + "\nurl " + urls[i].dump() + '\n';
    }
    WriteFile(scratch / "transfers", transfers);
    Run("curl --no-progress-meter --fail --noproxy '*' -H Expect: --parallel --parallel-immediate "
        "--parallel-max 16 -K " +
        (scratch / "transfers").string());
    return PutSeconds(service);
}

void Upload() {
    Usage host;
    std::string uploadRequest;
    std::size_t bytes = 0;
    const double seconds = Fastest([&] {
        const KivService service({.keepsParts = false});
        const TemporaryDirectory scratch;
        host =
            Run(HostInto(service) + Parts(kGigabyte.parts) + " --mesh-bytes " +
                std::to_string(kGigabyte.meshBytes) + " --verbosity 1 --log " + (scratch / "log").string());
        uploadRequest = service.Requests(Operation::UploadUrls).at(0).body;
        bytes = json::parse(ReadFile(scratch / "log"))["Statistics"]["Total Binary Bytes"];
        return PutSeconds(service);
    });
    const double megabytes = static_cast<double>(bytes) / kMegabyte;
    const double curlSeconds = Fastest([&] { return CurlSeconds(uploadRequest, bytes); });
    Row("upload 1 GB of meshes", megabytes / seconds, "curl, 16 parts at a time", megabytes / curlSeconds,
        " MB/s", {Target::AtLeastTimes, 0.75});
    Row("its peak memory", host.megabytes, "the design and its binary bytes",
        Run(Self() + " hold-design").megabytes + megabytes, " MB", {Target::AtMostTimes, 1.3});
}

void SlowSyncs() {
    const auto measure = [](std::chrono::milliseconds delay) {
        const KivService service({.syncDelay = delay});
        const double seconds = Run(HostInto(service) + Parts(24'990) + kSmallMeshes).seconds;
        Check(service.Count(Operation::Sync) == 200, "making 200 sync requests");
        return seconds;
    };
    Row("200 sync requests, each delayed 100 ms", measure(100ms), "no delay", measure(0ms), " s",
        {Target::AtMostLonger, 2});
}

}  // namespace

int main(int argc, char** argv) try {
    const std::vector<std::string> words(argv + 1, argv + argc);
    if (words.size() == 2 && words[0] == "reserialise") {
        const std::string text = ReadFile(words[1]);
        std::cout << Time([&] { web::json::value::parse(text).serialize(); });
    } else if (words.size() == 1 && words[0] == "hold-design") {
        sample::MakeDesign(kGigabyte);
    } else {
        // The rows by name, in the table's order. Naming some runs only those.
        const std::vector<std::pair<std::string, void (*)()>> rows{
            {"directory", DirectoryAgainstTheJsonLibrary},
            {"update-create", UpdateAgainstCreate},
            {"update-history", UpdateAgainstHistory},
            {"escaped-texts", UpdateOverEscapedTexts},
            {"query-texts", QueryOverTexts},
            {"service", ServiceAgainstDirectory},
            {"scaling-directory", [] { Scaling<TemporaryDirectory>("a directory"); }},
            {"scaling-service", [] { Scaling<KivService>("the service"); }},
            {"unsupported", UnsupportedObjects},
            {"upload", Upload},
            {"slow-syncs", SlowSyncs},
        };
        for (const std::string& word : words) {
            if (std::ranges::none_of(rows, [&](const auto& row) { return row.first == word; })) {
                throw std::invalid_argument("no row is named " + word);
            }
        }
        std::cout
            << "| work | measured | yardstick | measured | ratio | to reach |\n|---|--:|---|--:|--:|---|"
            << std::endl;
        for (const auto& [name, row] : rows) {
            if (words.empty() || std::ranges::count(words, name) != 0) {
                row();
            }
        }
    }
    return EXIT_SUCCESS;
} catch (const std::exception& failure) {
    std::cerr << "kiv-bench: " << failure.what() << '\n';
    return EXIT_FAILURE;
}
