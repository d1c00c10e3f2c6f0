/*
 * Stores each event before telling the listener, so the copy remains even if the listener throws;
 * the severity threshold limits only what the listener hears.
 */
#include "host/api/Events.h"

namespace Vorn {

void EventManager::Post(const ExceptionEvent& event) const {
    exceptionEvents_.push_back(event);
    if (listener_ && event.Type() >= listener_->ListenEventSeverity()) {
        listener_->OnException(&event);
    }
}

void EventManager::Post(const ConsumerWorkdata& workdata) const {
    workdata_.push_back(workdata);
    if (listener_) {
        listener_->OnWorkdata(&workdata);
    }
}

}  // namespace Vorn
