#pragma once

#include <cstdint>
#include <memory>

#include "host/api/Strings.h"
#include "host/api/TokenHelper.h"

namespace Vorn {

/// What the log file of a run against the service holds. Each level adds to the one before; none holds a
/// secret.
enum class KivConsumerLogVerbosityEnum : std::uint32_t {
    /// No file.
    Off = 0,
    /// The statistics, the errors and the unsupported objects.
    Summary = 1,
    /// The run's times, and each request with the outcome of its attempts.
    Requests = 2,
    /// The status and headers of each answer.
    Headers = 3,
    /// The records that were sent and received.
    Bodies = 4,
};

struct KivServiceSettingsData;

/// How the service is reached: the read-only face of `EditableKivServiceSettings`. It has no lock, so fill it
/// before anything reads it. One that was moved from may only be assigned to or destroyed.
class KIV_CONSUMER_API KivServiceSettings {
public:
    virtual ~KivServiceSettings();

    const UTF16String& CollectionId() const;
    /// Sent to the service with every request, and never to storage.
    const NameValuePairSetW& CustomHeaders() const;
    /// Off at first.
    KivConsumerLogVerbosityEnum LogVerbosity() const;
    /// How often a failed request is repeated; 4 at first.
    std::uint32_t MaximumRequestReattempts() const;
    /// In seconds; 30 at first.
    std::uint32_t RequestTimeout() const;
    /// Null at first: no token is sent.
    ITokenHelper* TokenHelper() const;
    /// That of the whole process.
    UTF16String ProxyUrl() const noexcept;

protected:
    KivServiceSettings();
    KivServiceSettings(const KivServiceSettings& other);
    KivServiceSettings(KivServiceSettings&& other) noexcept;
    KivServiceSettings& operator=(const KivServiceSettings& other);
    KivServiceSettings& operator=(KivServiceSettings&& other) noexcept;

    std::unique_ptr<KivServiceSettingsData> data_;
};

class KIV_CONSUMER_API EditableKivServiceSettings : public KivServiceSettings {
public:
    EditableKivServiceSettings();
    EditableKivServiceSettings(const KivServiceSettings& other);
    EditableKivServiceSettings(KivServiceSettings&& other) noexcept;
    EditableKivServiceSettings(const EditableKivServiceSettings& other);
    EditableKivServiceSettings(EditableKivServiceSettings&& other) noexcept;
    ~EditableKivServiceSettings() override;

    EditableKivServiceSettings& operator=(const KivServiceSettings& other);
    EditableKivServiceSettings& operator=(KivServiceSettings&& other) noexcept;
    EditableKivServiceSettings& operator=(const EditableKivServiceSettings& other);
    EditableKivServiceSettings& operator=(EditableKivServiceSettings&& other) noexcept;

    void SetCollectionId(const UTF16String& id) noexcept;
    void SetCustomHeaders(const NameValuePairSetW& headers) noexcept;
    void SetLogVerbosity(KivConsumerLogVerbosityEnum verbosity);
    void SetMaximumRequestReattempts(std::uint32_t reattempts);
    /// Sets it for the whole process, running consumers included: `http://[user:password@]host:port`, or
    /// empty.
    void SetProxyUrl(const UTF16String& url) noexcept;
    /// Throws `GeneralException` for 0.
    void SetRequestTimeout(std::uint32_t seconds);
    /// Not owned: it must outlive every consumer and call that uses these settings or a copy of them.
    void SetTokenHelper(ITokenHelper* helper);
};

}  // namespace Vorn
