#include "host/kiv_util/KivTestUtil.h"

#include <atomic>
#include <deque>
#include <filesystem>
#include <mutex>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "host/api/Exceptions.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/PayloadRelationships.h"

namespace Vorn::KivTestUtil {
namespace {

namespace fs = std::filesystem;

std::atomic<bool> stressTestEnabled;

/// Tells one state of a file from the next. A path may lead to another file later (one through a process's
/// descriptor does, once that descriptor is used again), so the file's identity counts too where the system
/// gives one.
struct FileStamp {
    explicit FileStamp(fs::path at)
        : path(std::move(at)), size(fs::file_size(path)), time(fs::last_write_time(path)) {
#ifndef _WIN32
        struct stat status {};
        if (stat(path.c_str(), &status) == 0) {
            device = status.st_dev;
            inode = status.st_ino;
        }
#endif
    }

    fs::path path;
    std::uintmax_t size;
    fs::file_time_type time;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class PayloadCache {
public:
    std::shared_ptr<const PayloadRelationships> Get(const fs::path& path) {
        const FileStamp stamp(path);
        std::unique_lock lock(mutex_);
        if (const auto found = std::ranges::find(entries_, stamp, &Entry::stamp); found != entries_.end()) {
            return found->relationships;
        }

        lock.unlock();
        auto relationships = std::make_shared<const PayloadRelationships>(path);
        lock.lock();

        std::erase_if(entries_, [&](const Entry& entry) { return entry.stamp.path == path; });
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
        FileStamp stamp;
        std::shared_ptr<const PayloadRelationships> relationships;
    };

    std::mutex mutex_;
    std::deque<Entry> entries_;
};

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
    std::vector<OutgoingRelationship> list;
    try {
        if (fs::is_regular_file(path)) {
            const auto relationships = cache.Get(path);
            for (const KivCustomId& id : startIds) {
                relationships->AppendOutgoing(id, list);
            }
        }
    } catch (const web::json::json_exception&) {
        throw FileException(KivStringUtil::ToUTF16String(path.native()));
    }
    return list;
}

}  // namespace Vorn::KivTestUtil
