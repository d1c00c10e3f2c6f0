#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "client/model/CreateExchangeRequest.h"
#include "host/api/TokenHelper.h"
#include "host/kiv_util/KivCustomId.h"
#include "host/kiv_util/KivUtil.h"

namespace Vorn {
class PayloadRelationships;
}

/// What stands in for the service in local runs and in tests.
namespace Vorn::KivTestUtil {

/// A switch of the whole process, off at first. While it is on, a run's first upload URLs count as expired.
VORN_KIV_UTIL_API bool StressTestIsEnabled();
VORN_KIV_UTIL_API void SetStressTestEnabled(bool enabled);

/// The request for a new exchange that is marked as a test.
VORN_KIV_UTIL_API std::shared_ptr<model::CreateExchangeRequest> CreateExchangeRequestForTest(
    const KivUtil::CloudEnvironment& environment);

/// The file of an output directory that holds its sync requests.
inline constexpr auto kPayloadFileName = _XPLATSTR("output.payload.json");
/// In an output directory, the id of a relationship is the ids of its ends with this between them.
inline constexpr auto kRelationshipIdSeparator = _XPLATSTR(" => ");

struct OutgoingRelationship {
    KivCustomId from;
    KivCustomId to;
    /// The smallest key of its components, if it has any.
    std::optional<utility::string_t> componentKey;
};

/// The relationships that start at the given assets once the payload file of `directory` is applied, entry by
/// entry; none when there is no such file. The outcome of the last few files is kept, and used while their
/// size, time and identity stay the same. Any thread may call. Throws `FileException` for a file that cannot
/// be opened or read, with the system's reason, or that is no payload.
///
/// The consumer may name the directory through its own open descriptor of it (`/proc/self/fd/<n>`), a
/// path that leads to another directory once that number is used again: what is kept of a file is told by
/// the file's identity as well as its path.
///
/// Only directories are answered, so the URL and the token helper are not used.
VORN_KIV_UTIL_API std::vector<OutgoingRelationship> QueryOutgoingRelationships(
    const std::vector<KivCustomId>& startIds, const UTF16String& directory, const UTF16String& exchangeUrl,
    ITokenHelper* tokenHelper);

/// The relationships of a payload file that the caller holds open, read once from its start, whatever its
/// name leads to meanwhile, and asked about as often as the caller likes, from any thread. What is read is
/// answered to no other caller. It takes about as long to free as to read, so the last that was let go is
/// kept until the next takes its place, or the process exits, which need not wait to free it.
class VORN_KIV_UTIL_API HeldPayloadRelationships {
public:
    /// Throws `FileException`, naming the file by `name`, where it cannot be read, with the system's reason,
    /// or is no payload.
    HeldPayloadRelationships(std::FILE* payload, const UTF16String& name);
    HeldPayloadRelationships(HeldPayloadRelationships&&) noexcept = default;
    HeldPayloadRelationships& operator=(HeldPayloadRelationships&&) noexcept = default;
    ~HeldPayloadRelationships();

    /// Those that start at the given assets once the payload is applied, entry by entry.
    std::vector<OutgoingRelationship> Outgoing(const std::vector<KivCustomId>& startIds) const;

private:
    std::shared_ptr<const PayloadRelationships> relationships_;
};

}  // namespace Vorn::KivTestUtil
