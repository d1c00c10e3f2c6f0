// A host in small: it hands a made-up design to the plug-in, and shows the whole use of the exported classes.
// Its exit status is 0 only when the design has arrived whole.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <thread>

#include "examples/Arguments.h"
#include "host/api/Exceptions.h"
#include "host/scene/Walker.h"
#include "include/KivConsumer.h"
#include "include/KivFulfillmentUtil.h"

namespace sample {
namespace {

using namespace Vorn;
using Status = KivFulfillmentStatusEnum;
using StringUtil::ToUTF16;

/// A real host would sign in, and sign in again.
class FixedToken : public ITokenHelper {
public:
    // Keeps the pointer and not a copy of the text. `Run` installs the helper only for a token
    // that is neither null nor empty, so a null pointer is never turned into a string.
    explicit FixedToken(const char* token) : token_(token) {}
    UTF8String AccessToken() override { return token_; }
    UTF8String RefreshAccessToken() override { return token_; }

private:
    const char* token_;
};

// Serves both pairs of consumer and options, which are used in the same way. The options are
// declared before the consumer and so outlive it, and the event manager, which holds the
// consumer's listener, goes before the consumer does.
template <class Consumer, class Options>
void ConsumeWith(const Arguments& arguments, const Scene::Design& design, const UTF16String& fulfillmentId) {
    Options options;
    options.SetKivServiceSettings(&arguments.settings);
    options.SetFulfillmentId(fulfillmentId);
    options.SetWantConvertIGeometricSetToKivGeometryContainer(arguments.geometricSets);

    const std::string& outputPath = arguments.url.empty() ? arguments.directory : arguments.logFile;
    Consumer consumer(ToUTF16(arguments.url), ToUTF16(outputPath), &options);
    const EventManager events(consumer.TranslationEventListener());
    try {
        Scene::Walk(design, consumer, events);
    } catch (const std::exception& failure) {
        // The exception says that the run has failed. The events before it say why.
        for (const ExceptionEvent& event : events.ExceptionEvents()) {
            // A cause with the same text as the final failure is left out, because `main` prints
            // that one.
            if (const UTF8String& cause = event.ExceptionObject()->Message(); cause != failure.what()) {
                std::cerr << "sample-host: " << cause.Value() << '\n';
            }
        }
        // Rethrown unchanged, so that `WriteToService` can discard the fulfillment and `main` can
        // choose its message.
        throw;
    }
}

void Consume(const Arguments& arguments, const Scene::Design& design, const UTF16String& fulfillmentId = {}) {
    if (arguments.update) {
        ConsumeWith<KivUpdateConsumer, KivUpdateConsumerOptions>(arguments, design, fulfillmentId);
    } else {
        ConsumeWith<KivConsumer, KivConsumerOptions>(arguments, design, fulfillmentId);
    }
}

// Asks the service to finish, then polls every half second while the work is pending. The request
// timeout also bounds this wait: with 60 seconds there are at most about 120 polls. Any status but
// `Finished` at the end throws, whether the time ran out or the service answered otherwise.
void Finish(const UTF16String& url, const KivServiceSettings& settings, const UTF16String& id) {
    using namespace std::chrono;
    Status status = KivFulfillmentUtil::FinishFulfillment(url, &settings, id);
    if (status == Status::NotRead) {
        // Perhaps only the answer was lost.
        status = KivFulfillmentUtil::FulfillmentStatus(url, &settings, id);
    }
    const auto deadline = steady_clock::now() + seconds(settings.RequestTimeout());
    while ((status == Status::InProgress || status == Status::AwaitUpload) &&
           steady_clock::now() < deadline) {
        std::this_thread::sleep_for(500ms);
        status = KivFulfillmentUtil::FulfillmentStatus(url, &settings, id);
    }
    if (status != Status::Finished) {
        throw std::runtime_error("The service did not finish the fulfillment.");
    }
}

void WriteToService(const Arguments& arguments, const Scene::Design& design) {
    const UTF16String url = ToUTF16(arguments.url);
    UTF16String id;
    // Stands before the `try`, since a fulfillment that never started needs no discarding. The
    // later calls all pass on the id that is handed over here.
    if (KivFulfillmentUtil::StartFulfillment(url, &arguments.settings, id) != Status::Initial) {
        throw std::runtime_error(
            "No fulfillment could be started. Check the URL, the collection and KIV_TOKEN.");
    }
    // Covers `Finish` as well as `Consume`, so a fulfillment that does not finish in time is
    // discarded too.
    try {
        Consume(arguments, design, id);
        Finish(url, arguments.settings, id);
    } catch (...) {
        KivFulfillmentUtil::DiscardFulfillment(url, &arguments.settings, id);
        throw;
    }
}

// Takes the arguments by value because it adds the token helper to their settings. The helper is a
// local of this function and so is there for the whole run.
void Run(Arguments arguments) {
    const char* token = std::getenv("KIV_TOKEN");
    FixedToken tokenHelper(token);
    // An empty KIV_TOKEN counts as none.
    arguments.settings.SetTokenHelper(token && *token != '\0' ? &tokenHelper : nullptr);

    const Scene::Design design = MakeDesign(arguments.recipe);
    if (arguments.url.empty()) {
        // A directory that already exists is no error here.
        std::filesystem::create_directories(arguments.directory);
        Consume(arguments, design);
    } else {
        WriteToService(arguments, design);
    }
    std::cout << (arguments.update ? "Updated to" : "Created") << " revision " << arguments.recipe.revision
              << " (" << design.objects.size() << " objects) in "
              << (arguments.url.empty() ? arguments.directory : "the exchange") << '\n';
}

}  // namespace
}  // namespace sample

int main(int argc, char** argv) {
    // The handlers for `invalid_argument` and `bad_alloc` must come before the one for their base,
    // `std::exception`. Only a mistake in the arguments brings up the usage text. Each handler
    // falls through to the failure status at the end.
    try {
        sample::Run(sample::ParseArguments({argv + 1, argv + argc}));
        return EXIT_SUCCESS;
    } catch (const std::invalid_argument& mistake) {
        std::cerr << "sample-host: " << mistake.what() << '\n' << sample::kUsage;
    } catch (const std::bad_alloc&) {
        std::cerr << "sample-host: " << Vorn::kOutOfMemory << '\n';
    } catch (const std::exception& failure) {
        std::cerr << "sample-host: " << failure.what() << '\n';
    }
    return EXIT_FAILURE;
}
