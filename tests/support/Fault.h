#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kivtest {

/// The kinds of request that the service and its storage answer.
enum class Operation {
    LookUp,
    Start,
    Status,
    AllocatePack,
    UploadUrls,
    Put,
    FinishUploads,
    Sync,
    FirstClosurePage,
    LaterClosurePage,
    DownloadUrl,
    Download,
    Finish,
    Discard,
    CreateExchange,
};

/// What goes wrong with a request.
struct Fault {
    enum class Kind { Status, Redirect, Reset, Stall, Garbage, SlowError, Delay, CutOff, LostAnswer, Hook };
    using Edit = std::function<void(nlohmann::json& answer)>;

    // The request has no effect:

    static Fault Status(int status) { return {.kind = Kind::Status, .status = status}; }
    /// To a decoy, a visit to which is a violation.
    static Fault Redirect(int status = 302) { return {.kind = Kind::Redirect, .status = status}; }
    /// A TCP reset in place of the answer.
    static Fault Reset() { return {.kind = Kind::Reset}; }
    /// No answer, until the client hangs up or the service is destroyed.
    static Fault Stall() { return {.kind = Kind::Stall}; }
    /// A 200 with a web page. It claims the expected content type where JSON is expected, else "text/html".
    static Fault Garbage() { return {.kind = Kind::Garbage}; }
    /// A 503 whose headers come at once and whose body drips in over `duration`.
    static Fault SlowError(std::chrono::milliseconds duration) {
        return {.kind = Kind::SlowError, .status = 503, .duration = duration};
    }

    // The request takes effect:

    /// Only after `duration`, and not if the client has hung up by then.
    static Fault Delay(std::chrono::milliseconds duration) {
        return {.kind = Kind::Delay, .duration = duration};
    }
    /// The connection closes half-way through the announced body. An answer without a body announces one.
    static Fault CutOff() { return {.kind = Kind::CutOff}; }
    /// A TCP reset in place of the answer.
    static Fault LostAnswer() { return {.kind = Kind::LostAnswer}; }
    /// `edit` gets the answer, null where that is not JSON, before it is sent. It runs on the connection's
    /// thread under no lock, so it may wait or call the service; the service's destructor waits for it.
    static Fault Hook(Edit edit) { return {.kind = Kind::Hook, .edit = std::move(edit)}; }

    /// False for garbage in answer to a PUT, which no client could tell from success.
    bool AppliesTo(Operation operation) const { return kind != Kind::Garbage || operation != Operation::Put; }

    Kind kind;
    int status = 0;
    std::chrono::milliseconds duration{};
    Edit edit;
};

/// Letters and digits only, as the names of parameterised tests must be: "UploadUrls", "Status503".
std::string Name(Operation operation);
std::string Name(const Fault& fault);
std::ostream& operator<<(std::ostream& out, Operation operation);
std::ostream& operator<<(std::ostream& out, const Fault& fault);

/// Tells whether a fault was met, so that a test can't pass by missing it. It may outlive the script.
class FaultHandle {
public:
    /// How many requests the fault has hit, counted as they arrive.
    int Fired() const { return *fired_; }

private:
    friend class FaultScript;
    std::shared_ptr<std::atomic<int>> fired_ = std::make_shared<std::atomic<int>>(0);
};

/// The `times` of a fault that never passes.
inline constexpr int kLasting = std::numeric_limits<int>::max();

/// The faults that lie in wait for requests. Any thread may call.
class FaultScript {
public:
    /// Hits the next `times` requests of the operation. The faults of one operation take their turns in the
    /// order of adding. Throws `std::invalid_argument` if the fault doesn't apply.
    FaultHandle Add(Operation operation, Fault fault, int times);
    /// The fault for a request that has just arrived.
    std::optional<Fault> Take(Operation operation);

private:
    struct Entry {
        Operation operation;
        Fault fault;
        int times;
        FaultHandle handle;
    };

    std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace kivtest
