/*
 * Runs the sample host as a separate process and judges it as a caller would, by its exit status,
 * its output, and what it leaves at the service or in a directory. The fixture holds one service
 * and one temporary directory for each test, and each run replaces the output text of the run
 * before, so a test must look at it before it runs the host again. Faults injected into the
 * service and limits set in the shell bring about the failures whose messages are checked.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/close_range.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/consumer/Harness.h"

namespace kivtest {
namespace {

using testing::HasSubstr;

class SampleHost : public testing::Test {
protected:
    int RunToService(const std::string& options) {
        return Run("--url " + service_.ExchangeUrl() + " --collection " + service_.CollectionId() + ' ' +
                   options);
    }

    /// The exit status. `limits` go to the shell's `ulimit` first, in a process that has no other files
    /// open than its output.
    int Run(const std::string& arguments, const std::string& limits = "") {
        const auto file = directory_ / "output";
        // A shell reads this line, so arguments with spaces need quotes of their own. The exec
        // puts the host in the shell's place, under the limits just set, and the status waited for
        // is the host's own. The text is complete before the fork, which leaves the child little
        // but system calls to make.
        const std::string command = (limits.empty() ? "" : "ulimit " + limits + "; ") +
                                    "KIV_TOKEN=" + service_.Token() + " exec '" KIV_SAMPLE_HOST "' " +
                                    arguments;
        const pid_t child = fork();
        if (child == 0) {
            const int output = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Closing from 3 upwards also closes the first descriptor of the output file, whose
            // copies 1 and 2 remain. Files the test process has open thus do not count against a
            // limit.
            if (output < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0 || close_range(3, ~0U, 0) != 0) {
                // Leaves without the test process's exit handlers and buffered output, which the
                // child has copies of. The statuses 126 and 127 differ from the 1 that the host
                // gives for its own failures.
                _exit(126);
            }
            execl("/bin/sh", "sh", "-c", command.c_str(), nullptr);
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        output_ = ReadFile(file);
        // A host that was ended by a signal gives -1, which no exit status can be.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    KivService service_;
    TemporaryDirectory directory_;
    std::string output_;
};

TEST_F(SampleHost, CreatesAndUpdatesAnExchange) {
    const std::string log = directory_ / "log.json";
    const std::string design = "--parts 2 --mesh-bytes 6000000 --geometric-sets ";
    // The value has a colon itself, so the option must be split at the first colon only.
    ASSERT_EQ(RunToService(design + "--header 'X-Custom: a:b'"), 0) << output_;
    EXPECT_EQ(service_.Requests(Operation::Sync).at(0).headers.at("x-custom"), "a:b");
    EXPECT_EQ(service_.Count(Operation::Put), 3U);

    // The update must still succeed when one answer to its finish is lost, and the content must
    // equal that of a clean create of revision 4.
    const FaultHandle fault = service_.Inject(Operation::Finish, Fault::LostAnswer());
    ASSERT_EQ(RunToService(design + "--update --revision 4 --log " + log), 0) << output_;
    EXPECT_EQ(fault.Fired(), 1);
    EXPECT_TRUE(service_.Content() ==
                CreatedAfresh({.parts = 2, .meshBytes = 6'000'000, .revision = 4}, true));
    EXPECT_THAT(ReadFile(log), HasSubstr("Completed successfully"));
    EXPECT_THAT(service_.Violations(), testing::IsEmpty());
}

TEST_F(SampleHost, DiscardsAFailedRunAndSaysWhy) {
    const FaultHandle fault = service_.Inject(Operation::Sync, Fault::Status(503), kLasting);
    EXPECT_EQ(RunToService("--reattempts 1"), 1);
    // One reattempt makes two tries in all, and both get the 503. The fulfillment is then
    // discarded once and never finished.
    EXPECT_EQ(fault.Fired(), 2);
    EXPECT_THAT(output_, testing::AllOf(HasSubstr("(503)"), HasSubstr(kFulfillmentError)));
    EXPECT_EQ(service_.Count(Operation::Discard), 1U);
    EXPECT_EQ(service_.Count(Operation::Finish), 0U);
}

TEST_F(SampleHost, SaysWhichHeaderItRefusesAndSendsNothing) {
    for (const char* name : {"Host", "content-type", "Content-Length"}) {
        EXPECT_EQ(RunToService("--header '" + std::string(name) + ": x'"), 1);
        EXPECT_THAT(output_,
                    HasSubstr("--header cannot give " + std::string(name) + ", which the client writes"));
    }
    // Holds for all three runs together: the header is refused before the first request goes out.
    EXPECT_EQ(service_.Count(Operation::LookUp) + service_.Count(Operation::Start), 0U);
}

TEST_F(SampleHost, WritesADirectoryAndRefusesMistakes) {
    const std::string out = "--out " + (directory_ / "new/design").string();
    EXPECT_EQ(Run(out), 0) << output_;
    // The directory is full after the first run. The next two mistakes name it too and still get
    // the usage, so the arguments are checked before the directory is.
    const std::pair<std::string, const char*> mistakes[] = {{out, "Output directory must be empty."},
                                                            {out + " --revision 5", "usage:"},
                                                            {out + " --parts", "usage:"},
                                                            {"", "usage:"}};
    for (const auto& [arguments, reason] : mistakes) {
        EXPECT_EQ(Run(arguments), 1);
        EXPECT_THAT(output_, HasSubstr(reason));
    }
}

TEST_F(SampleHost, SaysWhichFileItCouldNotUseAndWhy) {
    const std::filesystem::path design = directory_ / "design";
    const std::string out = "--out " + design.string() + " --parts 20";
    const std::string update = out + " --update --revision 2 --verbosity 1";
    ASSERT_EQ(Run(out), 0) << output_;
    // Too few files may be open to read the payload, then the snapshot; too little memory for the run. The
    // limits are found as the test runs, since what the process opens and maps at its start decides them:
    // each is raised until the run gets through, and every run before says what it could not do. The
    // sanitizers need files and memory of their own, which such limits take away.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    const auto fails = [&](const std::string& limit) {
        // Each try is the same update of the same design, so a failed one must leave the directory
        // fit for the next. It must also name the real cause: a read cut short by a limit must not
        // pass for broken JSON.
        const int status = Run(update, limit);
        EXPECT_THAT(output_,
                    testing::Not(testing::AnyOf(HasSubstr("JSON parse failed!"), HasSubstr("bad_alloc"))))
            << limit;
        return status != 0;
    };
    const auto says = [&](std::initializer_list<const char*> texts) {
        return std::ranges::all_of(texts,
                                   [&](const char* text) { return output_.find(text) != std::string::npos; });
    };
    bool isPayloadNamed = false;
    bool isBinaryNamed = false;
    // Starts at 3, which leaves room for the standard streams alone. Which file fails depends on
    // the limit, so the flags gather what was seen over all the runs. If none gets through, the
    // loop ends at 65 and the check below it fails.
    int files = 3;
    for (; files <= 64 && fails("-n " + std::to_string(files)); ++files) {
        isPayloadNamed |= says({"Failed to read payload file.", "output.payload.json: Too many open files"});
        isBinaryNamed |= says({"Failed to read binary file.", ".bin: Too many open files"});
    }
    EXPECT_LE(files, 64) << "no number of files was enough";
    EXPECT_TRUE(isPayloadNamed);
    EXPECT_TRUE(isBinaryNamed);
    bool isOutOfMemory = false;
    // Counted in kilobytes of address space, from 8,000 in steps of 4,000, so that the limit
    // passes through the range where the host starts but cannot finish.
    int kilobytes = 8'000;
    for (; kilobytes <= 1'000'000 && fails("-v " + std::to_string(kilobytes)); kilobytes += 4'000) {
        isOutOfMemory |= says({"out of memory"});
    }
    EXPECT_LE(kilobytes, 1'000'000) << "no amount of memory was enough";
    EXPECT_TRUE(isOutOfMemory);
#endif

    // A payload of JSON that the query cannot read: the message names it by the directory given. The design
    // is made again, since a run above got through.
    std::filesystem::remove_all(design);
    ASSERT_EQ(Run(out), 0) << output_;
    nlohmann::json payload = nlohmann::json::parse(ReadFile(design / "output.payload.json"));
    for (nlohmann::json& entry : payload) {
        if (entry.contains("relationships") && entry["relationships"].contains("insert")) {
            // The file stays valid JSON, so the failure comes from reading the relationship and
            // not from the parser. In nlohmann::json this operator adds a missing element, so an
            // empty list would get a broken relationship as well.
            entry["relationships"]["insert"][0]["from"] = "a text";
            break;
        }
    }
    WriteFile(design / "output.payload.json", payload.dump(1, '\t'));
    EXPECT_EQ(Run(update), 1);
    EXPECT_THAT(output_, HasSubstr("Unable to use the file " + (design / "output.payload.json").string()));
    // A path under /proc/ would mean nothing to the caller once the process has ended.
    EXPECT_THAT(output_, testing::Not(HasSubstr("/proc/")));
}

}  // namespace
}  // namespace kivtest
