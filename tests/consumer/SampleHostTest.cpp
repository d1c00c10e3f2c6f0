#include <gmock/gmock.h>
#include <sys/wait.h>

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

    /// The exit status.
    int Run(const std::string& arguments) {
        const auto file = directory_ / "output";
        const std::string command = "KIV_TOKEN=" + service_.Token() + " '" KIV_SAMPLE_HOST "' " + arguments +
                                    " >" + file.string() + " 2>&1";
        const int status = std::system(command.c_str());
        output_ = ReadFile(file);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    KivService service_;
    TemporaryDirectory directory_;
    std::string output_;
};

TEST_F(SampleHost, CreatesAndUpdatesAnExchange) {
    const std::string log = directory_ / "log.json";
    const std::string design = "--parts 2 --mesh-bytes 6000000 --geometric-sets ";
    ASSERT_EQ(RunToService(design + "--header 'X-Custom: a:b'"), 0) << output_;
    EXPECT_EQ(service_.Requests(Operation::Sync).at(0).headers.at("x-custom"), "a:b");
    EXPECT_EQ(service_.Count(Operation::Put), 3U);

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
    EXPECT_EQ(service_.Count(Operation::LookUp) + service_.Count(Operation::Start), 0U);
}

TEST_F(SampleHost, WritesADirectoryAndRefusesMistakes) {
    const std::string out = "--out " + (directory_ / "new/design").string();
    EXPECT_EQ(Run(out), 0) << output_;
    const std::pair<std::string, const char*> mistakes[] = {{out, "Output directory must be empty."},
                                                            {out + " --revision 5", "usage:"},
                                                            {out + " --parts", "usage:"},
                                                            {"", "usage:"}};
    for (const auto& [arguments, reason] : mistakes) {
        EXPECT_EQ(Run(arguments), 1);
        EXPECT_THAT(output_, HasSubstr(reason));
    }
}

}  // namespace
}  // namespace kivtest
