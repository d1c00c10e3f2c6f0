#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "host/api/Exceptions.h"
#include "host/api/Strings.h"

namespace Vorn {

/// A failure that is reported to the host and not thrown at it. The event holds a copy of the exception.
class ExceptionEvent {
public:
    enum class EventTypeEnum : std::uint32_t { Warning = 0, Error = 1 };

    ExceptionEvent() = default;
    ExceptionEvent(EventTypeEnum type, const Exception& exception)
        : type_(type), exception_(exception.Clone()) {}

    EventTypeEnum Type() const { return type_; }
    /// Null in a default-constructed event.
    const Exception* ExceptionObject() const { return exception_.get(); }

private:
    EventTypeEnum type_ = EventTypeEnum::Warning;
    std::shared_ptr<const Exception> exception_;
};

/// Named values for the host's analytics.
class WorkdataEvent {
public:
    void AddCustomData(UTF16String key, UTF16String value) {
        data_.push_back({std::move(key), std::move(value)});
    }
    const NameValuePairSetW& CustomData() const { return data_; }

private:
    NameValuePairSetW data_;
};

class ConsumerWorkdata : public WorkdataEvent {
public:
    void SetConsumerName(UTF8String name) { name_ = std::move(name); }
    const UTF8String& ConsumerName() const { return name_; }

private:
    UTF8String name_;
};

/// Hears how a translation goes, on the thread that drives it. The host holds its listeners as constant.
class VORN_API ITranslationEventListener {
public:
    virtual ~ITranslationEventListener() = default;

    /// The mildest exception event that the listener wants to hear of.
    virtual ExceptionEvent::EventTypeEnum ListenEventSeverity() const {
        return ExceptionEvent::EventTypeEnum::Warning;
    }
    virtual void OnTranslationBegin() const = 0;
    virtual void OnObjectConsumed(const UTF8String& objectId) const = 0;
    virtual void OnWorkdata(const WorkdataEvent* workdata) const = 0;
    virtual void OnException(const ExceptionEvent* event) const = 0;
    /// The host has stopped the translation before its end, on purpose.
    virtual void OnTranslationCancelled() const = 0;
    virtual bool WantsCancellation() const = 0;
    virtual void OnTranslationEnd() const = 0;
};

/// Takes the events of one translation, keeps a copy of each, and tells the listener. Use it on the thread
/// that drives the translation. Plug-ins are handed it as constant and may post all the same.
class VORN_API EventManager {
public:
    /// The listener, which may be null, must outlive the last event.
    explicit EventManager(const ITranslationEventListener* listener = nullptr) : listener_(listener) {}

    void Post(const ExceptionEvent& event) const;
    void Post(const ConsumerWorkdata& workdata) const;

    const std::vector<ExceptionEvent>& ExceptionEvents() const { return exceptionEvents_; }
    const std::vector<ConsumerWorkdata>& Workdata() const { return workdata_; }

private:
    const ITranslationEventListener* listener_;
    mutable std::vector<ExceptionEvent> exceptionEvents_;
    mutable std::vector<ConsumerWorkdata> workdata_;
};

}  // namespace Vorn
