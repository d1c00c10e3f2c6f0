#include "host/kiv_util/KivTestUtil.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "host/api/Exceptions.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/PayloadRelationships.h"

namespace Vorn::KivTestUtil {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> stressTestEnabled;

/// A payload file, opened for reading, and what tells this state of it from the next, as the open file
/// tells it, so that it cannot disagree with what is read. A path may lead to another file later (one
/// through a process's descriptor does, once that descriptor is used again), so the file's identity counts
/// too where the system gives one.
class OpenPayload {
public:
    struct Stamp {
        fs::path path;
        std::uint64_t size = 0;
        std::int64_t time = 0;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;

        friend bool operator==(const Stamp&, const Stamp&) = default;
    };

    /// Empty when no regular file lies at the path. Throws `std::system_error` when one does and cannot be
    /// opened. What lies at the path never makes the open wait.
    static std::optional<OpenPayload> Open(const fs::path& path) {
#ifdef _WIN32
        if (!fs::is_regular_file(path)) {
            return std::nullopt;
        }
        OpenPayload payload(_wfopen(path.c_str(), L"rb"), path);
        // The time of the last write, in the system's ticks of 100 ns, and the file's index on its volume.
        BY_HANDLE_FILE_INFORMATION information{};
        if (!payload.file_) {
            throw std::system_error(errno, std::generic_category(), "cannot open the payload");
        }
        if (!GetFileInformationByHandle(
                reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(payload.file_.get()))), &information)) {
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                                    "cannot open the payload");
        }
        const auto join = [](DWORD high, DWORD low) { return (std::uint64_t{high} << 32) | low; };
        payload.stamp_ = {path, join(information.nFileSizeHigh, information.nFileSizeLow),
                          static_cast<std::int64_t>(join(information.ftLastWriteTime.dwHighDateTime,
                                                         information.ftLastWriteTime.dwLowDateTime)),
                          information.dwVolumeSerialNumber,
                          join(information.nFileIndexHigh, information.nFileIndexLow)};
#else
        const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0) {
            if (errno == ENOENT || errno == ENOTDIR) {
                return std::nullopt;
            }
            throw std::system_error(errno, std::generic_category(), "cannot open the payload");
        }
        struct stat status {};
        if (fstat(descriptor, &status) != 0) {
            const std::error_code reason(errno, std::generic_category());
            close(descriptor);
            throw std::system_error(reason, "cannot open the payload");
        }
        if (!S_ISREG(status.st_mode)) {
            close(descriptor);
            return std::nullopt;
        }
        OpenPayload payload(fdopen(descriptor, "rb"), path);
        if (!payload.file_) {
            const std::error_code reason(errno, std::generic_category());
            close(descriptor);
            throw std::system_error(reason, "cannot open the payload");
        }
        constexpr std::int64_t kNanoseconds = 1'000'000'000;
        payload.stamp_ = {path, static_cast<std::uint64_t>(status.st_size),
                          status.st_mtim.tv_sec * kNanoseconds + status.st_mtim.tv_nsec,
                          static_cast<std::uint64_t>(status.st_dev),
                          static_cast<std::uint64_t>(status.st_ino)};
#endif
        return payload;
    }

    const Stamp& StampOf() const {
        return stamp_;
    }
    std::FILE* File() const {
        return file_.get();
    }

private:
    OpenPayload(std::FILE* file, const fs::path& path) : file_(file, std::fclose), stamp_{path} {}

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
    Stamp stamp_;
};

class PayloadCache {
public:
    std::shared_ptr<const PayloadRelationships> Get(const OpenPayload& payload) {
        const OpenPayload::Stamp& stamp = payload.StampOf();
        std::unique_lock lock(mutex_);
        if (const auto found = std::ranges::find(entries_, stamp, &Entry::stamp); found != entries_.end()) {
            return found->relationships;
        }

        lock.unlock();
        auto relationships = std::make_shared<const PayloadRelationships>(payload.File());
        lock.lock();

        std::erase_if(entries_, [&](const Entry& entry) { return entry.stamp.path == stamp.path; });
        entries_.push_back({stamp, relationships});
        if (entries_.size() > kCapacity) {
            entries_.pop_front();
        }
        return relationships;
    }

private:
    /// So many directories can be updated at once without parsing any file twice.
    static constexpr std::size_t kCapacity = 8;

    struct Entry {
        OpenPayload::Stamp stamp;
        std::shared_ptr<const PayloadRelationships> relationships;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
};

void AppendOutgoing(const std::vector<KivCustomId>& startIds, const PayloadRelationships& relationships,
                    std::vector<OutgoingRelationship>& list) {
    for (const KivCustomId& id : startIds) {
        relationships.AppendOutgoing(id, list);
    }
}

/// What `read` gives, read from the payload that `name` names: a `FileException` where it cannot be read or
/// is no payload.
template <class Read>
auto ReadPayload(const fs::path& name, const Read& read) {
    try {
        return read();
    } catch (const web::json::json_exception&) {
        throw FileException(KivStringUtil::ToUTF16String(name.native()));
    } catch (const std::system_error& unread) {
        throw FileException(KivStringUtil::ToUTF16String(name.native()), unread.code());
    }
}

}  // namespace

bool StressTestIsEnabled() {
    return stressTestEnabled;
}

void SetStressTestEnabled(bool enabled) {
    stressTestEnabled = enabled;
}

std::shared_ptr<model::CreateExchangeRequest> CreateExchangeRequestForTest(
    const KivUtil::CloudEnvironment& /*environment*/) {
    auto isTest = std::make_shared<model::AttributeRequest>();
    isTest->setName(_XPLATSTR("isTest"));
    isTest->setValue(_XPLATSTR("true"));
    auto request = std::make_shared<model::CreateExchangeRequest>();
    request->setAttributes({isTest});
    return request;
}

std::vector<OutgoingRelationship> QueryOutgoingRelationships(const std::vector<KivCustomId>& startIds,
                                                             const UTF16String& directory,
                                                             const UTF16String& /*exchangeUrl*/,
                                                             ITokenHelper* /*tokenHelper*/) {
    // Never destroyed: the relationships of a large payload take as long to free as to read, and the
    // process's exit need not wait for that.
    static PayloadCache& cache = *new PayloadCache;
    const fs::path path = fs::path(KivStringUtil::ToKivString(directory)) / kPayloadFileName;
    const std::shared_ptr<const PayloadRelationships> relationships =
        ReadPayload(path, [&]() -> std::shared_ptr<const PayloadRelationships> {
            const std::optional<OpenPayload> payload = OpenPayload::Open(path);
            return payload ? cache.Get(*payload) : nullptr;
        });
    std::vector<OutgoingRelationship> list;
    if (relationships) {
        AppendOutgoing(startIds, *relationships, list);
    }
    return list;
}

HeldPayloadRelationships::HeldPayloadRelationships(std::FILE* payload, const UTF16String& name)
    : relationships_(ReadPayload(fs::path(KivStringUtil::ToKivString(name)), [&] {
          if (std::fseek(payload, 0, SEEK_SET) != 0) {
              throw std::system_error(errno, std::generic_category(), "cannot read the payload");
          }
          return std::make_shared<const PayloadRelationships>(payload);
      })) {}

HeldPayloadRelationships::~HeldPayloadRelationships() {
    if (!relationships_) {
        return;
    }
    // Never destroyed, as the cache above; what it held before is freed outside the lock. Where there is no
    // room for it, these are freed now.
    struct Retired {
        std::mutex mutex;
        std::shared_ptr<const PayloadRelationships> relationships;
    };
    static Retired* const retired = new (std::nothrow) Retired;
    if (!retired) {
        return;
    }
    std::shared_ptr<const PayloadRelationships> earlier;
    const std::lock_guard lock(retired->mutex);
    earlier = std::exchange(retired->relationships, std::move(relationships_));
}

std::vector<OutgoingRelationship> HeldPayloadRelationships::Outgoing(
    const std::vector<KivCustomId>& startIds) const {
    std::vector<OutgoingRelationship> list;
    AppendOutgoing(startIds, *relationships_, list);
    return list;
}

}  // namespace Vorn::KivTestUtil
