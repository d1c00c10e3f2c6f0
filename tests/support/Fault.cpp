/*
 * Names operations and faults for readable test output, and keeps the ordered list of faults that
 * tests arm and requests use up. `Add` returns a handle that shares its counter with the stored
 * entry, so the increment in `Take` shows in the test's copy. Each name table must follow the
 * order of its enum, whose value is the index.
 */
#include "tests/support/Fault.h"

#include <algorithm>
#include <array>
#include <ostream>
#include <stdexcept>

namespace kivtest {

std::string Name(Operation operation) {
    static constexpr std::array kNames{
        "LookUp",      "Start",         "Status", "AllocatePack",     "UploadUrls",
        "Put",         "FinishUploads", "Sync",   "FirstClosurePage", "LaterClosurePage",
        "DownloadUrl", "Download",      "Finish", "Discard",          "CreateExchange"};
    return kNames.at(static_cast<std::size_t>(operation));
}

std::string Name(const Fault& fault) {
    static constexpr std::array kNames{"Status",    "Redirect", "Reset",  "Stall",      "Garbage",
                                       "SlowError", "Delay",    "CutOff", "LostAnswer", "Hook"};
    // A zero status adds nothing: `Reset()` gives "Reset", while `Status(503)` gives "Status503".
    return kNames.at(static_cast<std::size_t>(fault.kind)) +
           (fault.status ? std::to_string(fault.status) : "");
}

std::ostream& operator<<(std::ostream& out, Operation operation) {
    return out << Name(operation);
}

std::ostream& operator<<(std::ostream& out, const Fault& fault) {
    return out << Name(fault);
}

FaultHandle FaultScript::Add(Operation operation, Fault fault, int times) {
    if (!fault.AppliesTo(operation)) {
        throw std::invalid_argument(Name(fault) + " doesn't apply to " + Name(operation));
    }
    const std::scoped_lock lock(mutex_);
    return entries_.emplace_back(Entry{operation, std::move(fault), times}).handle;
}

std::optional<Fault> FaultScript::Take(Operation operation) {
    const std::scoped_lock lock(mutex_);
    // A spent entry stays in the list but is passed over. With two resets added before one stall,
    // three requests get reset, reset, stall.
    const auto entry = std::ranges::find_if(entries_, [&](const Entry& candidate) {
        return candidate.operation == operation && candidate.handle.Fired() < candidate.times;
    });
    if (entry == entries_.end()) {
        return std::nullopt;
    }
    ++*entry->handle.fired_;
    return entry->fault;
}

}  // namespace kivtest
