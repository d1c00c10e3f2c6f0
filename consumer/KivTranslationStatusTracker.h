#pragma once

#include <cstdint>
#include <vector>

#include <cpprest/json.h>

#include "host/api/Events.h"

namespace Vorn {

enum class RunState : std::uint32_t {
    /// No object has been consumed.
    Idle = 0,
    Running = 1,
    /// By the host, on purpose: what is missing is then no failure.
    Cancelled = 2,
    /// For good.
    Failed = 3,
    /// A design was to be created, and had no root.
    NothingSent = 4,
};

/// The consumer's listener. It holds the state of the run and the text of each exception event, and like the
/// rest of the consumer belongs to the host's thread.
class KivTranslationStatusTracker : public ITranslationEventListener {
public:
    RunState State() const { return state_; }
    void MarkRunning() { Advance(RunState::Idle, RunState::Running); }
    void MarkNothingSent() { Advance(RunState::Running, RunState::NothingSent); }
    void MarkFailed() { state_ = RunState::Failed; }

    /// The texts in the order of their arrival; null when there are none.
    web::json::value ErrorSummaryJson() const;

    void OnTranslationBegin() const override {}
    void OnObjectConsumed(const UTF8String& /*objectId*/) const override {}
    void OnWorkdata(const WorkdataEvent* /*workdata*/) const override {}
    void OnException(const ExceptionEvent* event) const override;
    void OnTranslationCancelled() const override;
    bool WantsCancellation() const override { return false; }
    void OnTranslationEnd() const override {}

private:
    void Advance(RunState from, RunState to) { state_ = state_ == from ? to : state_; }

    // The host's callbacks are constant.
    mutable RunState state_ = RunState::Idle;
    mutable std::vector<web::json::value> errors_;
};

}  // namespace Vorn
