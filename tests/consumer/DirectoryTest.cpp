#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/capability.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host/scene/Walker.h"
#include "tests/consumer/Harness.h"
#include "tests/support/AssetGraph.h"
#include "tests/support/Child.h"
#include "tests/support/SystemCalls.h"

namespace {

/// The plug-in syncs after it has written a file, names it, and syncs the directory, so a fault at each
/// sync and rename in turn meets every step of a run. A fault kills the process right after the step, or
/// fails the step as a full disk would.
///
/// A run also syncs on a thread of its own, whose step falls between those of the host's thread wherever the
/// system lets it. So the steps of the host's thread are counted alone, in their order, and the other is
/// broken by a fault of its own.
struct StepFault {
    /// Which step of the host's thread, from 1; 0 for none.
    int countdown = 0;
    bool isOffThread = false;
    bool kills = false;
    bool fired = false;
} stepFault;

std::mutex stepMutex;
const std::thread::id hostThread = std::this_thread::get_id();

/// Whether the step that is about to be taken is to fail; one that is to kill is taken first.
bool IsFaulty(const std::function<int()>& step) {
    std::unique_lock lock(stepMutex);
    const bool isOffThread = std::this_thread::get_id() != hostThread;
    const bool isDue = stepFault.isOffThread
                           ? isOffThread
                           : !isOffThread && stepFault.countdown > 0 && --stepFault.countdown == 0;
    if (!isDue || stepFault.fired) {
        lock.unlock();
        step();
        return false;
    }
    stepFault.fired = true;
    if (stepFault.kills) {
        step();
        raise(SIGKILL);
    }
    return true;
}

}  // namespace

// These take the place of the C library's for the whole program. A run syncs on more than one thread.

/// Called, where it is set, just after a file has been synced.
std::function<void(int descriptor)> afterSync;
/// Where it is not 0, what every sync of a directory fails with.
std::atomic<int> directorySyncFailure = 0;

extern "C" [[gnu::visibility("default")]] int fsync(int descriptor) {
    struct stat status {};
    if (directorySyncFailure != 0 && fstat(descriptor, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = directorySyncFailure;
        return -1;
    }
    int result = 0;
    if (IsFaulty([&] { return result = static_cast<int>(syscall(SYS_fsync, descriptor)); })) {
        errno = ENOSPC;
        return -1;
    }
    if (afterSync) {
        const int error = errno;
        afterSync(descriptor);
        errno = error;
    }
    return result;
}

extern "C" [[gnu::visibility("default")]] int renameat(int fromDirectory, const char* from, int toDirectory,
                                                       const char* to) {
    int result = 0;
    if (IsFaulty([&] {
            return result = static_cast<int>(syscall(SYS_renameat2, fromDirectory, from, toDirectory, to, 0));
        })) {
        errno = ENOSPC;
        return -1;
    }
    return result;
}

/// How often a run has synced a whole file system.
std::atomic<int> fileSystemSyncs;

extern "C" [[gnu::visibility("default")]] int syncfs(int descriptor) {
    ++fileSystemSyncs;
    return static_cast<int>(syscall(SYS_syncfs, descriptor));
}

/// Called, where it is set, just after a name has been opened relative to a directory, with what the open
/// gave: it gives what the open is to give instead, and sets `errno` where that is a failure of its own.
/// `openAtFailure` gives, before, what the open is to fail with, or 0 where it is to be made.
std::function<int(std::string_view name, int flags, int result)> afterOpenAt;
std::function<int(std::string_view name, int flags)> openAtFailure;

extern "C" [[gnu::visibility("default")]] int openat(int directory, const char* name, int flags, ...) {
    if (const int error = openAtFailure ? openAtFailure(name, flags) : 0; error != 0) {
        errno = error;
        return -1;
    }
    va_list arguments;
    va_start(arguments, flags);
    const int result = kivtest::OpenBySystem(directory, name, flags, arguments);
    va_end(arguments);
    if (!afterOpenAt) {
        return result;
    }
    const int error = errno;
    const int given = afterOpenAt(name, flags, result);
    if (given == result) {
        errno = error;
    }
    return given;
}

/// Called, where it is set, just before the kernel is asked to copy from a file.
std::function<void(int from)> beforeCopy;

extern "C" [[gnu::visibility("default")]] ssize_t copy_file_range(int from, off64_t* fromOffset, int to,
                                                                  off64_t* toOffset, size_t length,
                                                                  unsigned flags) {
    if (beforeCopy) {
        beforeCopy(from);
    }
    return syscall(SYS_copy_file_range, from, fromOffset, to, toOffset, length, flags);
}

/// Gives, where it is set, what the status of a name in a directory is to fail with, or 0 where it is to be
/// told.
std::function<int(std::string_view name, int flags)> statAtFailure;

extern "C" [[gnu::visibility("default")]] int fstatat(int directory, const char* name, struct stat* status,
                                                      int flags) {
    if (const int error = statAtFailure ? statAtFailure(name, flags) : 0; error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_newfstatat, directory, name, status, flags));
}

/// Called, where it is set, just before a file is locked.
std::function<void(int descriptor)> beforeLock;

extern "C" [[gnu::visibility("default")]] int flock(int descriptor, int operation) {
    if (beforeLock) {
        beforeLock(descriptor);
    }
    return static_cast<int>(syscall(SYS_flock, descriptor, operation));
}

/// Gives, where it is set, what a read of the open file from `offset` is to fail with, or 0 where it is to be
/// made.
std::function<int(int descriptor, off_t offset)> readFailure;

extern "C" [[gnu::visibility("default")]] ssize_t pread(int descriptor, void* buffer, size_t bytes,
                                                        off_t offset) {
    if (const int error = readFailure ? readFailure(descriptor, offset) : 0; error != 0) {
        errno = error;
        return -1;
    }
    return syscall(SYS_pread64, descriptor, buffer, bytes, offset);
}

/// Gives, where it is set, what a duplicate of the descriptor is to fail with, or 0 where it is to be made.
std::function<int(int descriptor)> duplicateFailure;

extern "C" [[gnu::visibility("default")]] int fcntl(int descriptor, int command, ...) {
    va_list arguments;
    va_start(arguments, command);
    const auto argument = va_arg(arguments, long);
    va_end(arguments);
    const bool isDuplicate = command == F_DUPFD || command == F_DUPFD_CLOEXEC;
    if (const int error = isDuplicate && duplicateFailure ? duplicateFailure(descriptor) : 0; error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fcntl, descriptor, command, argument));
}

/// Gives, where it is set, what a link is to fail with, or 0 where it is to be made. Its flags tell a link
/// through a descriptor (`AT_EMPTY_PATH`) and one through /proc (`AT_SYMLINK_FOLLOW`) from one of a name.
std::function<int(int flags)> linkFailure;
/// Called, where it is set, just after a link has been made.
std::function<void(int directory, std::string_view name, int flags)> afterLink;

extern "C" [[gnu::visibility("default")]] int linkat(int fromDirectory, const char* from, int toDirectory,
                                                     const char* to, int flags) {
    if (const int error = linkFailure ? linkFailure(flags) : 0; error != 0) {
        errno = error;
        return -1;
    }
    const int result = static_cast<int>(syscall(SYS_linkat, fromDirectory, from, toDirectory, to, flags));
    if (result == 0 && afterLink) {
        afterLink(toDirectory, to, flags);
    }
    return result;
}

/// Where it is not 0, what every change of a file's mode fails with.
int modeFailure = 0;

extern "C" [[gnu::visibility("default")]] int fchmod(int descriptor, mode_t mode) {
    if (modeFailure != 0) {
        errno = modeFailure;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fchmod, descriptor, mode));
}

/// Gives, where it is set, what the status of an open file is to fail with, or 0 where it is to be told.
std::function<int(int descriptor)> statFailure;

extern "C" [[gnu::visibility("default")]] int fstat(int descriptor, struct stat* status) {
    if (const int error = statFailure ? statFailure(descriptor) : 0; error != 0) {
        errno = error;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fstat, descriptor, status));
}

/// Whether, where it is set, a write is to take none of the bytes and tell no reason, as a disk may.
std::function<bool(int descriptor)> writesNothing;

extern "C" [[gnu::visibility("default")]] ssize_t write(int descriptor, const void* bytes, size_t size) {
    if (writesNothing && writesNothing(descriptor)) {
        return 0;
    }
    return syscall(SYS_write, descriptor, bytes, size);
}

namespace kivtest {
namespace {

using namespace Vorn;
using namespace Vorn::Scene;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr auto kNoBinary = "Failed to create binary file.";
constexpr auto kNoPayload = "No payload file created";
constexpr auto kInUse = "Output directory is in use.";

std::unique_ptr<Directory> Written(const sample::Recipe& recipe, bool geometricSets = false) {
    auto directory = std::make_unique<Directory>(geometricSets);
    EXPECT_EQ(directory->Run(Mode::Create, Walking(recipe)), "");
    return directory;
}

json Afresh(const sample::Recipe& recipe, bool geometricSets = false) {
    return Written(recipe, geometricSets)->Content();
}

std::set<fs::path> NamesIn(const fs::path& directory) {
    std::set<fs::path> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.insert(entry.path().filename());
    }
    return names;
}

/// The name of what the descriptor has open.
fs::path NameOf(int descriptor) {
    return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor)).filename();
}

bool IsDirectory(int descriptor) {
    return fs::is_directory("/proc/self/fd/" + std::to_string(descriptor));
}

/// Runs as `Directory::Run` does, from the log's verbosity 1, and keeps the messages of the events that the
/// run posted, also where it fails.
std::string RunTelling(const Directory& directory, Mode mode, const Host& host,
                       std::vector<std::string>& messages) {
    EditableKivServiceSettings settings;
    settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
    KivConsumerOptions create;
    KivUpdateConsumerOptions update;
    create.SetKivServiceSettings(&settings);
    update.SetKivServiceSettings(&settings);
    return ErrorOf([&] {
        std::unique_ptr<IConsumer> consumer;
        const std::u16string path = directory.path.Path().u16string();
        if (mode == Mode::Create) {
            consumer = std::make_unique<KivConsumer>(u"", path, &create);
        } else {
            consumer = std::make_unique<KivUpdateConsumer>(u"", path, &update);
        }
        const EventManager events(consumer->TranslationEventListener());
        struct Keep {
            ~Keep() {
                for (const ExceptionEvent& event : events.ExceptionEvents()) {
                    messages.push_back(event.ExceptionObject()->Message().Value());
                }
            }
            const EventManager& events;
            std::vector<std::string>& messages;
        } keep{events, messages};
        host(*consumer, events);
    });
}

std::map<fs::path, std::string> FilesOf(const Directory& directory) {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory.path.Path())) {
        files[entry.path().filename()] = entry.is_regular_file() ? ReadFile(entry) : "";
    }
    return files;
}

TEST(Directory, UpdatingStepByStepEqualsCreatingAfresh) {
    for (const bool geometricSets : {false, true}) {
        const Directory directory{geometricSets};
        json before;
        for (int revision = 1; revision <= sample::kLastRevision; ++revision) {
            ASSERT_EQ(
                directory.Run(revision == 1 ? Mode::Create : Mode::Update, Walking({.revision = revision})),
                "");
            const json content = directory.Content();
            EXPECT_EQ(json::diff(content, Afresh({.revision = revision}, geometricSets)), json::array())
                << revision;
            EXPECT_NE(content["assets"], std::exchange(before, content["assets"]));
        }

        ASSERT_EQ(directory.Run(Mode::Update, Walking({.revision = sample::kLastRevision})), "");
        json statistics = json::parse(ReadFile(directory.path / "statistics-v5.json"))["Statistics"];
        EXPECT_EQ(statistics["Final status"], "Completed successfully");
        for (const std::string change : {"Created", "Updated", "Removed"}) {
            EXPECT_EQ(statistics["# of " + change + " Assets"], change == "Updated" ? 1 : 0);
            EXPECT_EQ(statistics["# of " + change + " Relationships"], 0);
        }
        EXPECT_NE(directory.Find("pack-"), "");
    }
}

TEST(Directory, AnUpdateCarriesTheEarlierEntriesOverAsTheyStand) {
    const Directory directory;
    const Directory control;
    int revision = 1;
    const auto update = [&](const Directory& into) {
        return into.Run(Mode::Update, Walking({.parts = 20, .revision = revision}));
    };
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 20})), "");
    ASSERT_EQ(control.Run(Mode::Create, Walking({.parts = 20})), "");
    // What the plug-in wrote ends in a line break and the bracket.
    for (revision = 2; revision <= sample::kLastRevision; ++revision) {
        const std::string before = ReadFile(directory.PayloadPath());
        ASSERT_EQ(update(directory), "");
        ASSERT_EQ(update(control), "");
        EXPECT_EQ(ReadFile(directory.PayloadPath()).substr(0, before.size() - 2),
                  before.substr(0, before.size() - 2));
    }

    // A payload that was edited by hand keeps its own form, and stands for the same relationships.
    const std::string edited = directory.Payload().dump(1) + " \n";
    WriteFile(directory.PayloadPath(), edited);
    revision = 2;
    ASSERT_EQ(update(directory), "");
    ASSERT_EQ(update(control), "");
    const std::string after = ReadFile(directory.PayloadPath());
    const std::size_t lastEntryEnd = edited.rfind('}') + 1;
    EXPECT_EQ(after.substr(0, lastEntryEnd), edited.substr(0, lastEntryEnd));
    EXPECT_EQ(after.substr(lastEntryEnd, 3), ",\n\t");
    EXPECT_TRUE(directory.Payload() == control.Payload());
    EXPECT_TRUE(directory.Content() == control.Content());
}

TEST(Directory, BadInputGivesItsErrorAndChangesNothing) {
    const auto damagePayload = [](std::string text) {
        return [=](const Directory& d) { WriteFile(d.PayloadPath(), text); };
    };
    // A directory that is not empty can be neither removed nor opened as a file.
    const auto blockTemporaryOf = [](const char* prefix) {
        return [=](const Directory& d) {
            const fs::path temporary = d.Find(prefix) += ".tmp";
            fs::create_directory(temporary);
            WriteFile(temporary / "taken", "");
        };
    };
    const auto nothing = [](const Directory&) {};
    const Host update = Walking({.parts = 0, .revision = 3});
    const Host twoUnderRoot = Walking(Design{{{"file", "", File{{"a", "b"}}}}});

    const std::tuple<Mode, std::function<void(const Directory&)>, Host, const char*> cases[] = {
        {Mode::Create, nothing, update, "Output directory must be empty."},
        {Mode::Update, damagePayload("[{"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload("{}"), update, "not an array"},
        {Mode::Update, damagePayload(R"(["\ud800"])"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload(R"(["\udc00"])"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload("[\"\xff\"]"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload("[\"\xed\xa0\x80\"]"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload("\xef\xbb\xbf[]"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload("[] []"), update, "JSON parse failed!"},
        {Mode::Update, damagePayload(std::string(100'000, '[')), update, "JSON parse failed!"},
        {Mode::Update, nothing, twoUnderRoot, "SingleUnderRoot not satisfied"},
        {Mode::Update, blockTemporaryOf("output"), update, kNoPayload},
        {Mode::Update, blockTemporaryOf("snapshot"), update, kFulfillmentError},
        {Mode::Update,
         [](const Directory& d) {
             const fs::path snapshot = d.Find("snapshot");
             fs::remove(snapshot);
             fs::create_directory(snapshot);
         },
         update, "Failed to read binary file."},
        // Neither has bytes of its own to read as a snapshot.
        {Mode::Update,
         [](const Directory& d) {
             const fs::path snapshot = d.Find("snapshot");
             fs::remove(snapshot);
             ASSERT_EQ(mkfifo(snapshot.c_str(), 0644), 0);
         },
         update, "Failed to read binary file."},
        {Mode::Update,
         [](const Directory& d) {
             const fs::path snapshot = d.Find("snapshot");
             fs::remove(snapshot);
             fs::create_symlink("/dev/null", snapshot);
         },
         update, "Failed to read binary file."},
        {Mode::Update,
         [](const Directory& d) {
             fs::rename(d.PayloadPath(), d.path / "elsewhere");
             fs::create_directory(d.PayloadPath());
         },
         update, "Output directory cannot be written: output.payload.json is not a regular file."},
    };
    for (const auto& [mode, prepare, host, error] : cases) {
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
        prepare(directory);
        const auto before = FilesOf(directory);

        EXPECT_EQ(directory.Run(mode, host), error);
        EXPECT_TRUE(FilesOf(directory) == before) << error;
    }
}

TEST(Directory, ALinkAtATemporaryNameIsRemovedAndNotWrittenThrough) {
    const Host update = Walking({.revision = 2});
    // The names of what an update writes, from a twin directory.
    const Directory twin;
    ASSERT_EQ(twin.Run(Mode::Create, Walking(sample::Recipe{})), "");
    const auto created = FilesOf(twin);
    ASSERT_EQ(twin.Run(Mode::Update, update), "");
    std::vector<fs::path> written;
    for (const auto& [name, bytes] : FilesOf(twin)) {
        if (!created.contains(name) || created.at(name) != bytes) {
            written.push_back(name);
        }
    }
    ASSERT_EQ(written.size(), 4U) << "the payload, the snapshot, a pack and the statistics";

    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(sample::Recipe{})), "");
    const TemporaryDirectory outside;
    for (const fs::path& name : written) {
        WriteFile(outside / name, "outside");
        fs::create_symlink(outside / name, directory.path.Path() / name += ".tmp");
    }

    EXPECT_EQ(directory.Run(Mode::Update, update), "");
    for (const fs::path& name : written) {
        EXPECT_TRUE(ReadFile(outside / name) == "outside") << name;
    }
    for (const auto& entry : fs::directory_iterator(directory.path.Path())) {
        EXPECT_EQ(entry.symlink_status().type(), fs::file_type::regular) << entry.path();
    }
    EXPECT_EQ(FilesOf(directory).size(), FilesOf(twin).size());
    EXPECT_TRUE(directory.Content() == twin.Content());
}

TEST(Directory, ASecondRunIsRefusedUntilTheFirstIsDestroyed) {
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
    const auto expectRefused = [&] {
        const auto before = FilesOf(directory);
        for (const Mode mode : {Mode::Create, Mode::Update}) {
            EXPECT_EQ(directory.Run(mode, Walking({.parts = 1, .revision = 2})), kInUse);
        }
        EXPECT_TRUE(FilesOf(directory) == before);
    };
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        expectRefused();
        Walking({.parts = 0, .revision = 2})(consumer, events);
        expectRefused();
    };
    EXPECT_EQ(directory.Run(Mode::Update, host), "");
    EXPECT_EQ(directory.Run(Mode::Update, Walking({.parts = 0, .revision = 3})), "");
}

TEST(Directory, ARunInAnotherProcessHoldsTheDirectoryUntilItIsKilled) {
    const Directory directory;
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    const pid_t child = fork();
    if (child == 0) {
        directory.Run(Mode::Create, [&](IConsumer&, const EventManager&) {
            if (write(held[1], "", 1) == 1) {
                for (;;) {
                    pause();
                }
            }
        });
        _exit(1);
    }
    close(held[1]);
    char byte = 0;
    const bool isHeld = read(held[0], &byte, 1) == 1;
    close(held[0]);

    EXPECT_TRUE(isHeld);
    EXPECT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), kInUse);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(NamesIn(directory.path.Path()), std::set<fs::path>{"output.lock"}) << "no longer locked";
    EXPECT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
    EXPECT_FALSE(fs::exists(directory.path / "output.lock"));
}

/// A consumer of a directory, made now and run when the test says, as a host that makes several would.
class Made {
public:
    explicit Made(const fs::path& output)
        : error_(ErrorOf([&] { consumer_.emplace(u"", output.u16string(), &options_); })) {}

    std::string Run(const sample::Recipe& recipe) {
        return consumer_ ? ErrorOf([&] {
            Walking(recipe)(*consumer_, EventManager(consumer_->TranslationEventListener()));
        })
                         : error_;
    }
    void End() { consumer_.reset(); }

private:
    KivConsumerOptions options_;
    std::optional<KivConsumer> consumer_;
    std::string error_;
};

// Two designs, so that a directory tells whose run it holds.
const sample::Recipe kOne{.parts = 2};
const sample::Recipe kTwo{.parts = 3};

TEST(Directory, ARelativePathNamesItsDirectoryUnderTheWorkingDirectoryOfTheConsumersMaking) {
    const TemporaryDirectory a, b;
    fs::create_directory(a / "out");
    fs::create_directory(b / "out");
    struct Back {
        ~Back() { fs::current_path(home); }
        fs::path home = fs::current_path();
    } back;

    fs::current_path(a.Path());
    Made one("out");
    fs::current_path(b.Path());  // As a file dialog does.
    Made two("out");

    EXPECT_EQ(one.Run(kOne), "");
    EXPECT_EQ(two.Run(kTwo), "");
    EXPECT_TRUE(ReadDirectory(a / "out") == Afresh(kOne));
    EXPECT_TRUE(ReadDirectory(b / "out") == Afresh(kTwo));
}

TEST(Directory, ADirectoryMadeAfterItsConsumersIsHeldByTheFirstThatWrites) {
    for (const bool firstIsGone : {false, true}) {
        SCOPED_TRACE(firstIsGone);
        const TemporaryDirectory parent;
        const fs::path out = parent / "out";
        Made one(out);
        Made two(out);
        fs::create_directory(out);

        EXPECT_EQ(one.Run(kOne), "");
        if (firstIsGone) {
            one.End();
        }
        // The first write is the snapshot's, whose call posts its failure for `EndProcess` to report.
        EXPECT_EQ(two.Run(kTwo), kFulfillmentError);
        EXPECT_TRUE(ReadDirectory(out) == Afresh(kOne));
    }
}

TEST(Directory, ARunWhoseDirectoryIsReplacedUnderItFails) {
    // A removed directory takes no snapshot; one that has moved away takes it, but its files get no name.
    for (const auto& [isMovedAway, error] :
         {std::pair(false, kFulfillmentError), std::pair(true, kNoBinary)}) {
        SCOPED_TRACE(isMovedAway);
        const TemporaryDirectory parent;
        const fs::path out = parent / "out";
        fs::create_directory(out);
        Made one(out);
        isMovedAway ? fs::rename(out, parent / "away") : static_cast<void>(fs::remove_all(out));
        fs::create_directory(out);
        Made two(out);

        EXPECT_EQ(two.Run(kTwo), "");
        EXPECT_EQ(one.Run(kOne), error);
        one.End();
        EXPECT_TRUE(ReadDirectory(out) == Afresh(kTwo));
        if (isMovedAway) {
            EXPECT_TRUE(fs::is_empty(parent / "away"));
        }
    }
}

/// Gives the process mounts of its own, which no other process sees: whether it could.
bool HasMountsOfItsOwn() {
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

/// As an ordinary user: without the right to pass over a file's permissions.
void HonourPermissions() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (syscall(SYS_capget, &header, data) == 0) {
        for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            data[CAP_TO_INDEX(capability)].effective &= ~CAP_TO_MASK(capability);
        }
        syscall(SYS_capset, &header, data);
    }
}

TEST(Directory, ADirectoryThatCanBeWrittenButNotListedIsHeldAllTheSame) {
    const TemporaryDirectory parent;
    const fs::path out = parent / "out";
    fs::create_directory(out);
    fs::permissions(out, fs::perms::owner_write | fs::perms::owner_exec);
    const pid_t child = fork();
    if (child == 0) {
        HonourPermissions();
        if (const int listing = open(out.c_str(), O_RDONLY | O_DIRECTORY); listing >= 0) {
            _exit(2);
        }
        Made one(out);
        Made two(out);
        const bool oneHolds = one.Run(kOne).empty() && two.Run(kTwo) == kInUse;
        // Its renames are put on the disk in their order all the same.
        const bool isSynced = fileSystemSyncs > 0;
        one.End();
        // Neither listed nor written: a run could write nothing there.
        fs::permissions(out, fs::perms::owner_exec);
        const bool noneHolds = Made(out).Run(kTwo) == "Output directory cannot be written: Permission denied";
        _exit(oneHolds && isSynced && noneHolds ? 0 : 1);
    }
    int status = -1;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the directory could be listed";
    fs::permissions(out, fs::perms::owner_all);
    EXPECT_TRUE(ReadDirectory(out) == Afresh(kOne));
    EXPECT_EQ(NamesIn(out), NamesIn(Written(kOne)->path.Path())) << "nothing more lies in it";
}

/// Calls `beforeEnd` before the consumer's `EndProcess`.
class BeforeEnd : public ForwardingConsumer {
public:
    BeforeEnd(IConsumer& consumer, std::function<void()> beforeEnd)
        : ForwardingConsumer(consumer), beforeEnd_(std::move(beforeEnd)) {}

    void EndProcess() override {
        beforeEnd_();
        ForwardingConsumer::EndProcess();
    }

private:
    std::function<void()> beforeEnd_;
};

TEST(Directory, AnUpdateReadsTheRelationshipsOfTheDirectoryThatItHolds) {
    const sample::Recipe recipe{.parts = 20, .revision = 2};
    const Directory control;
    ASSERT_EQ(control.Run(Mode::Create, Walking({.parts = 20})), "");
    ASSERT_EQ(control.Run(Mode::Update, Walking(recipe)), "");

    // The path leads to the other directory while the update walks, and back before its end; also where
    // this process cannot reach what it holds through /proc.
    for (const bool isProcHidden : {false, true}) {
        SCOPED_TRACE(isProcHidden ? "/proc hidden" : "/proc there");
        const Directory directory;
        const Directory other;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 20})), "");
        ASSERT_EQ(other.Run(Mode::Create, Walking({.parts = 5})), "");
        const fs::path out = directory.path.Path();
        const fs::path aside = fs::path(out) += ".aside";
        const auto host = [&](IConsumer& consumer, const EventManager& events) {
            fs::rename(out, aside);
            fs::rename(other.path.Path(), out);
            BeforeEnd walked(consumer, [&] {
                fs::rename(out, other.path.Path());
                fs::rename(aside, out);
            });
            Scene::Walk(sample::MakeDesign(recipe), walked, events);
        };
        EXPECT_TRUE(PassesInAChild([&] {
            if (isProcHidden && (!HasMountsOfItsOwn() || mount("none", "/proc", "tmpfs", 0, nullptr) != 0)) {
                return false;
            }
            return directory.Run(Mode::Update, host).empty();
        }));
        EXPECT_TRUE(directory.Payload() == control.Payload());
    }
}

TEST(Directory, AnUpdateAnswersFromThePayloadThatItLoadedWhateverItsNameLeadsToMeanwhile) {
    const sample::Recipe recipe{.parts = 20, .revision = 2};
    const Directory control;
    ASSERT_EQ(control.Run(Mode::Create, Walking({.parts = 20})), "");
    // The host's query reads the payload through a descriptor of its own, once for all the run's questions.
    int reads = 0;
    duplicateFailure = [&](int descriptor) {
        reads += NameOf(descriptor) == "output.payload.json";
        return 0;
    };
    ASSERT_EQ(control.Run(Mode::Update, Walking(recipe)), "");
    duplicateFailure = nullptr;
    EXPECT_EQ(reads, 1);
    const Directory other;
    ASSERT_EQ(other.Run(Mode::Create, Walking({.parts = 5})), "");

    // Once the run has loaded its payload, the name is moved aside by hand, or leads to a pipe, or to
    // another payload, until the run gives its own payload that name.
    const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
        {"gone", [](const fs::path& payload) { fs::rename(payload, fs::path(payload) += ".aside"); }},
        {"a pipe",
         [](const fs::path& payload) {
             fs::remove(payload);
             ASSERT_EQ(mkfifo(payload.c_str(), 0644), 0);
         }},
        {"another payload",
         [&](const fs::path& payload) {
             fs::copy_file(other.PayloadPath(), fs::path(payload) += ".new");
             fs::rename(fs::path(payload) += ".new", payload);
         }},
    };
    for (const auto& [what, change] : cases) {
        SCOPED_TRACE(what);
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 20})), "");
        const auto host = [&, &change = change](IConsumer& consumer, const EventManager& events) {
            change(directory.PayloadPath());
            Scene::Walk(sample::MakeDesign(recipe), consumer, events);
        };
        EXPECT_EQ(directory.Run(Mode::Update, host), "");
        EXPECT_TRUE(directory.Payload() == control.Payload());
    }
}

TEST(Directory, AnUpdateGoesOnWithTheThreadsThatCouldStart) {
    // The process may start no thread, or two.
    for (const rlim_t tasks : {1, 3}) {
        SCOPED_TRACE(tasks);
        const sample::Recipe recipe{.parts = 2'000, .revision = 2};
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 2'000})), "");
        EXPECT_TRUE(PassesAsAUserOfItsOwn(tasks, directory.path.Path(), [&] {
            return directory.Run(Mode::Update, Walking(recipe)).empty();
        }));
        EXPECT_TRUE(directory.Content() == Afresh(recipe));
    }
}

TEST(Directory, HoldersThatMayAndMayNotListTheDirectoryRefuseEachOther) {
    constexpr auto kListed = fs::perms::owner_all;
    constexpr auto kUnlisted = fs::perms::owner_write | fs::perms::owner_exec;
    for (const auto& [first, second] : {std::pair(kListed, kUnlisted), std::pair(kUnlisted, kListed)}) {
        const TemporaryDirectory parent;
        const fs::path out = parent / "out";
        fs::create_directory(out);
        EXPECT_TRUE(PassesInAChild([&] {
            HonourPermissions();
            fs::permissions(out, first);
            Made one(out);
            fs::permissions(out, second);
            Made two(out);
            return two.Run(kTwo) == kInUse && one.Run(kOne).empty();
        }));
        fs::permissions(out, fs::perms::owner_all);
        EXPECT_TRUE(ReadDirectory(out) == Afresh(kOne));
    }
}

TEST(Directory, UsersWhoShareADirectoryRefuseEachOtherAndAKilledOnesLockIsHarmless) {
    // A group's directory: its owner may list it, a member of the group may only write it.
    const TemporaryDirectory parent;
    fs::permissions(parent.Path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    const auto owner = static_cast<uid_t>(100'000 + 2 * getpid());
    const uid_t member = owner + 1;
    // The lock file's mode is the same whatever the umask of the one who made it.
    for (const auto& [first, second, mask] :
         {std::tuple(owner, member, 022), std::tuple(member, owner, 022), std::tuple(owner, member, 077)}) {
        const fs::path out = parent / ("out-" + std::to_string(first) + "-" + std::to_string(mask));
        fs::create_directory(out);
        ASSERT_EQ(chown(out.c_str(), owner, owner), 0);
        fs::permissions(out, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
        for (const bool isFirstKilled : {false, true}) {
            SCOPED_TRACE(std::to_string(first) + " " + std::to_string(mask) +
                         (isFirstKilled ? " killed" : ""));
            int held[2];
            int done[2];
            ASSERT_EQ(pipe(held), 0);
            ASSERT_EQ(pipe(done), 0);
            const pid_t holder = fork();
            if (holder == 0) {
                if (!BecomeUser(first, owner)) {
                    _exit(2);
                }
                umask(static_cast<mode_t>(mask));
                Made one(out);
                char byte = 0;
                const bool isHeld = write(held[1], "", 1) == 1 && read(done[0], &byte, 1) == 1;
                _exit(isHeld && one.Run(kOne).empty() ? 0 : 1);
            }
            char byte = 0;
            ASSERT_EQ(read(held[0], &byte, 1), 1);
            int status = -1;
            if (isFirstKilled) {
                kill(holder, SIGKILL);
                waitpid(holder, &status, 0);
            }
            EXPECT_TRUE(PassesInAChild([&, second = second] {
                return BecomeUser(second, owner) && Made(out).Run(kTwo) == (isFirstKilled ? "" : kInUse);
            }));
            if (!isFirstKilled) {
                EXPECT_EQ(write(done[1], "", 1), 1);
                waitpid(holder, &status, 0);
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            }
            for (const int end : {held[0], held[1], done[0], done[1]}) {
                close(end);
            }
            fs::permissions(out, fs::perms::owner_all);
            EXPECT_TRUE(ReadDirectory(out) == Afresh(isFirstKilled ? kTwo : kOne));
            fs::remove_all(out);
            fs::create_directory(out);
            ASSERT_EQ(chown(out.c_str(), owner, owner), 0);
            fs::permissions(out, fs::perms::owner_all | fs::perms::group_write | fs::perms::group_exec);
        }
    }
}

/// Hands a snapshot, and puts a directory at its name before the end.
Host HandingASnapshotThatCannotTakeItsName(const Directory& directory) {
    return [&](IConsumer& consumer, const EventManager& events) {
        consumer.BeginProcess(&events, nullptr, nullptr);
        fs::remove(directory.Find("snapshot"));
        HandSnapshot(consumer);
        fs::create_directory(directory.Find("snapshot").replace_extension());
        consumer.EndProcess();
    };
}

TEST(Directory, ThePayloadIsTakenBackWhenTheSnapshotCannotTakeItsName) {
    for (const Mode mode : {Mode::Create, Mode::Update}) {
        const Directory directory;
        if (mode == Mode::Update) {
            ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
        }
        const std::string before = ReadFile(directory.PayloadPath());
        EXPECT_EQ(directory.Run(mode, HandingASnapshotThatCannotTakeItsName(directory)), kNoBinary);
        EXPECT_EQ(ReadFile(directory.PayloadPath()), before);
    }
}

TEST(Directory, APayloadThatCannotBeTakenBackEitherLeavesItsUndoAndSaysSo) {
    // Once the payload has its name, the name of its temporary is blocked, which the take-back needs.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
    const fs::path blocked = directory.path / "output.payload.json.tmp";
    afterSync = [&](int descriptor) {
        if (IsDirectory(descriptor) && fs::exists(directory.path / "output.undo") && !fs::exists(blocked)) {
            fs::create_directories(blocked / "taken");
        }
    };
    std::vector<std::string> messages;
    EXPECT_EQ(RunTelling(directory, Mode::Update, HandingASnapshotThatCannotTakeItsName(directory), messages),
              kNoBinary);
    afterSync = nullptr;
    EXPECT_THAT(messages,
                testing::Contains("output.payload.json: Directory not empty; output.undo is left for the "
                                  "next run, which takes the payload back"));
    EXPECT_TRUE(fs::exists(directory.path / "output.undo"));
    fs::remove_all(blocked);
    fs::remove(directory.Find("snapshot"));
    EXPECT_EQ(directory.Run(Mode::Update, Walking({.parts = 0})), "");
    EXPECT_EQ(directory.Payload().size(), 2U) << "the cut-off run is taken back";

    // Or the lock file is removed by hand then, and another run may have taken the payload back already.
    afterSync = [&](int descriptor) {
        if (IsDirectory(descriptor) && fs::exists(directory.path / "output.undo") && !fs::exists(blocked)) {
            fs::remove(directory.path / "output.lock");
        }
    };
    messages.clear();
    EXPECT_EQ(RunTelling(directory, Mode::Update, HandingASnapshotThatCannotTakeItsName(directory), messages),
              kNoBinary);
    afterSync = nullptr;
    EXPECT_THAT(messages,
                testing::Contains("output.payload.json: The lock file was removed, so the directory is "
                                  "no longer held; output.undo is left as it stands for the run that "
                                  "holds the directory now, or the next, which takes the payload back "
                                  "unless it has done so already"));
    EXPECT_TRUE(fs::exists(directory.path / "output.undo"));
}

/// Gives every file of the directory a new identity, as a copy of it does, or a backup restored, or a file
/// system that comes back under another device number.
void CopyInPlace(const Directory& directory) {
    const auto files = FilesOf(directory);
    for (const auto& [name, bytes] : files) {
        WriteFile(directory.path / (name.string() + ".copy"), bytes);
    }
    for (const auto& [name, bytes] : files) {
        fs::rename(directory.path / (name.string() + ".copy"), directory.path / name.string());
    }
}

/// Whether a run of `user` in `group`, in a child process, gives `error`; it tells what it gave otherwise.
bool RunsAs(uid_t user, gid_t group, const Directory& directory, Mode mode, const Host& host,
            const std::string& error) {
    return PassesInAChild([&] {
        if (!BecomeUser(user, group)) {
            return false;
        }
        const std::string given = directory.Run(mode, host);
        if (given != error) {
            std::cerr << "the run of user " << user << " gave \"" << given << "\"\n";
        }
        return given == error;
    });
}

constexpr auto kUndoRefused = "Cannot take back a cut-off run: output.undo ";
constexpr auto kUnchanged = ". The payload and the binaries were not changed";
/// What removing the undo means, where it is no run's.
constexpr auto kNoRunsUndo = "; no run of this plug-in leaves such a file, so removing it undoes nothing.";
/// Where it is one of a run that cannot be taken back.
constexpr auto kRemovingKeeps =
    ". Removing output.undo keeps the payload as it stands: where that holds the cut-off run while the "
    "snapshot is the one before it, the next update applies that run's changes a second time.";
constexpr auto kNeither =
    "tells of a run that was cut off, and the payload is neither the one before that run nor the one that "
    "it wrote, so it cannot be taken back";

std::string UndoRefused(const std::string& problem, const std::string& meaning = kRemovingKeeps) {
    return kUndoRefused + problem + kUnchanged + meaning;
}

/// The size of the bytes and their SHA-1 digest in hexadecimal, as an undo tells a content.
std::string ContentText(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    std::string text = std::to_string(bytes.size()) + ' ';
    for (unsigned int i = 0; i < length; ++i) {
        text += "0123456789abcdef"[digest[i] >> 4];
        text += "0123456789abcdef"[digest[i] & 0xF];
    }
    return text;
}

/// An undo of the form that a run writes, as a user may write one by hand: the staged snapshot's bytes, the
/// kept bytes, the next payload's bytes after them and, where there was an earlier payload, its rest.
std::string UndoText(const std::string& snapshot, const std::string& staged, std::uint64_t kept,
                     const std::string& next, const std::optional<std::string>& rest) {
    return "kiv-payload-undo 2\n" + snapshot + '\n' + ContentText(staged) + '\n' + std::to_string(kept) +
           ' ' + ContentText(next) + '\n' + (rest ? std::to_string(rest->size()) + '\n' + *rest : "-\n");
}

/// An undo of the first form, which tells the staged snapshot by its device and inode numbers.
std::string UndoTextOfTheFirstForm(const std::string& snapshot, const struct stat& staged, std::uint64_t kept,
                                   const std::optional<std::string>& rest) {
    return "kiv-payload-undo 1\n" + snapshot + '\n' + std::to_string(staged.st_dev) + ' ' +
           std::to_string(staged.st_ino) + '\n' +
           (rest ? std::to_string(kept) + ' ' + std::to_string(rest->size()) + '\n' + *rest : "-\n");
}

/// Rewrites the undo that a killed run left, if it left one, in the first form: its
/// snapshot is the one at its name where that holds what the run staged, and otherwise the staged one, which
/// the killed run left at the temporary's name.
void InTheFirstForm(const Directory& directory) {
    const fs::path undo = directory.path / "output.undo";
    if (!fs::exists(undo)) {
        return;
    }
    std::istringstream text(ReadFile(undo));
    std::string form, snapshot, staged, kept, restLength;
    std::getline(text, form);
    std::getline(text, snapshot);
    std::getline(text, staged);
    std::getline(text, kept, ' ');
    text.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    std::getline(text, restLength);
    const std::string rest(std::istreambuf_iterator<char>(text), {});
    ASSERT_EQ(form, "kiv-payload-undo 2");
    const fs::path named = directory.path / snapshot;
    const bool isThrough = fs::exists(named) && ContentText(ReadFile(named)) == staged;
    struct stat status {};
    ASSERT_EQ(stat((isThrough ? named : fs::path(named) += ".tmp").c_str(), &status), 0);
    WriteFile(undo, UndoTextOfTheFirstForm(snapshot, status, std::stoull(kept),
                                           restLength == "-" ? std::nullopt : std::optional(rest)));
}

TEST(Directory, AnotherUsersUndoRewritesNoPayloadInASharedDirectory) {
    // A directory where every user may make files and only their owners may replace them.
    const Directory directory;
    fs::permissions(directory.path.Path(), fs::perms::all | fs::perms::sticky_bit);
    const auto victim = static_cast<uid_t>(100'000 + 3 * getpid());
    const uid_t other = victim + 1;
    ASSERT_TRUE(RunsAs(victim, victim, directory, Mode::Create, Walking(kOne), ""));
    const std::string payload = ReadFile(directory.PayloadPath());
    const std::string snapshot = directory.Find("snapshot").filename().string();
    const std::size_t lastEntryEnd = payload.rfind('}') + 1;
    const std::string injected = ",\n\t{\"relationships\": {\"insert\": []}}\n]";

    // That there was no earlier payload, in the form before this one and in this one; and a rest that adds
    // the other user's entry.
    const std::string undos[] = {
        "kiv-payload-undo 1\n" + snapshot + "\n0 0\n-\n",
        UndoText("none.bin", "", 0, payload, std::nullopt),
        UndoText("none.bin", "", lastEntryEnd, payload.substr(lastEntryEnd), injected),
    };
    for (const std::string& undo : undos) {
        SCOPED_TRACE(undo.substr(0, 40));
        EXPECT_TRUE(PassesInAChild([&] {
            return BecomeUser(other, other) && (WriteFile(directory.path / "output.undo", undo), true);
        }));
        const auto before = FilesOf(directory);
        EXPECT_TRUE(
            RunsAs(victim, victim, directory, Mode::Update, Walking(kOne),
                   UndoRefused("belongs to a user who could not have replaced the payload",
                               kNoRunsUndo + (" It is user " + std::to_string(other) +
                                              "'s, and only that user, the directory's owner or root may "
                                              "remove it there."))));
        EXPECT_TRUE(FilesOf(directory) == before);
        fs::remove(directory.path / "output.undo");
    }
    EXPECT_TRUE(RunsAs(victim, victim, directory, Mode::Update, Walking(kOne), ""));
    EXPECT_TRUE(directory.Content() == Afresh(kOne));
}

TEST(Directory, WhatLiesAtTheUndosNameIsFollowedOnlyWhenItIsAnUndoOfARun) {
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
    const fs::path undo = directory.path / "output.undo";
    const TemporaryDirectory outside;
    const std::string payload = ReadFile(directory.PayloadPath());
    const auto fifo = [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); };
    const auto link = [&](const fs::path& to) { return [=] { fs::create_symlink(to, undo); }; };
    const std::string notAFile = "is not a regular file of one name";
    struct stat onAnotherDevice {};
    ASSERT_EQ(stat(directory.PayloadPath().c_str(), &onAnotherDevice), 0);
    ++onAnotherDevice.st_dev;

    const std::tuple<std::function<void()>, std::string, std::string> cases[] = {
        {[&] { fifo(undo); }, notAFile, kNoRunsUndo},
        {[&] {
             fifo(outside / "fifo");
             link(outside / "fifo")();
         },
         "is a link", kNoRunsUndo},
        {link(outside / "nothing"), "is a link", kNoRunsUndo},
        {link("/dev/zero"), "is a link", kNoRunsUndo},
        {[&] { fs::create_directory(undo); }, notAFile, kNoRunsUndo},
        // As a copy of the directory made with links would have it.
        {[&] {
             WriteFile(outside / "undo", "kiv-payload-undo 2\n");
             fs::create_hard_link(outside / "undo", undo);
         },
         notAFile,
         ". Where its other name is that of a copy of the directory made with links, remove that one, the "
         "copy's, and the next run here takes the cut-off run back."},
        {[&] {
             WriteFile(undo, "");
             fs::resize_file(undo, std::uintmax_t{8} << 30);
         },
         "is larger than a run writes", kNoRunsUndo},
        {[&] { WriteFile(undo, "kiv-payload-undo 3\nsnapshot.bin\n"); },
         "is not of the form that this plug-in writes",
         "; a later build may take it back. Removing it keeps the payload as it stands, with whatever of the "
         "cut-off run it holds."},
        {[&] { WriteFile(undo, UndoText("none.bin", "", ~0ULL, "", "]")); }, kNeither, kRemovingKeeps},
        // A next payload of the length of this one's, but other bytes.
        {[&] {
             const std::size_t kept = payload.rfind('}') + 1;
             const std::size_t rest = payload.size() - kept;
             WriteFile(undo,
                       UndoText("none.bin", "", kept, std::string(rest, ' '), std::string(rest + 1, ' ')));
         },
         kNeither, kRemovingKeeps},
        // An earlier payload of the length of this one's, but other bytes.
        {[&] {
             const std::size_t kept = payload.rfind('}') + 1;
             WriteFile(undo, UndoText("none.bin", "", kept, "", std::string(payload.size() - kept, ' ')));
         },
         kNeither, kRemovingKeeps},
        // One of the first form, whose numbers cannot tell a snapshot of another file system.
        {[&] {
             WriteFile(undo,
                       UndoTextOfTheFirstForm("none.bin", onAnotherDevice, payload.rfind('}') + 1, "]"));
         },
         "is an earlier build's, which tells the snapshot by where it lay, and the directory has moved to "
         "another file system since, so it cannot be taken back",
         kRemovingKeeps},
    };
    for (const auto& [prepare, problem, meaning] : cases) {
        SCOPED_TRACE(problem);
        prepare();
        const auto before = NamesIn(directory.path.Path());
        EXPECT_TRUE(PassesInAChild(
            [&] { return directory.Run(Mode::Update, Walking(kTwo)) == UndoRefused(problem, meaning); }));
        EXPECT_EQ(NamesIn(directory.path.Path()), before);
        EXPECT_EQ(ReadFile(directory.PayloadPath()), payload);
        EXPECT_TRUE(directory.Content() == Afresh(kOne));
        fs::remove(undo);
    }
}

TEST(Directory, AnythingButARegularFileOfOneNameAtTheLockFilesNameIsRefused) {
    const Directory directory;
    fs::permissions(directory.path.Path(), fs::perms::all);
    const fs::path lock = directory.path / "output.lock";
    const TemporaryDirectory outside;
    const fs::path key = outside / "key";
    const fs::path fifo = outside / "fifo";
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    // Another user's pipe, which this one may only read, and a link to one; a second name of a private file
    // elsewhere, whose mode the lock file's would otherwise become; a directory.
    constexpr auto kRefused =
        "Output directory cannot be locked: output.lock is not a regular file of one name.";
    const std::tuple<const char*, std::function<void()>, uid_t, std::string> cases[] = {
        {"a pipe", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0644), 0); }, user, kRefused},
        {"a link to a pipe",
         [&] {
             ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
             fs::create_symlink(fifo, lock);
         },
         user, kRefused},
        {"a second name", [&] { fs::create_hard_link(key, lock); }, getuid(),
         "Output directory cannot be locked: output.lock is not a regular file of one name. Where its other "
         "name "
         "is that of a copy of the directory made with links, remove output.lock in one of the two while no "
         "run "
         "uses either."},
        {"a link to a private file", [&] { fs::create_symlink(key, lock); }, getuid(), kRefused},
        {"a directory", [&] { fs::create_directory(lock); }, getuid(), kRefused},
    };
    for (const auto& [what, prepare, runner, refusal] : cases) {
        SCOPED_TRACE(what);
        WriteFile(key, "secret");
        fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
        prepare();
        const auto before = NamesIn(directory.path.Path());
        EXPECT_TRUE(RunsAs(runner, runner, directory, Mode::Create, Walking(kOne), refusal));
        EXPECT_EQ(NamesIn(directory.path.Path()), before);
        EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        fs::remove(lock);
        fs::remove(fifo);
    }
}

TEST(Directory, ALockFileThatCannotBeMadeOrOpenedIsRefusedWithTheSystemsReason) {
    // Every open of it fails; or its making alone is refused, as a security module's rule may refuse it,
    // while the directory passes the check of its modes and nothing lies at the name. The run ends.
    const std::pair<int, bool> cases[] = {{EIO, false}, {EMFILE, false}, {ENOSPC, false}, {EACCES, true}};
    for (const auto& [reason, isMakingAlone] : cases) {
        SCOPED_TRACE(reason);
        const Directory directory;
        EXPECT_TRUE(PassesInAChild([&, reason = reason, isMakingAlone = isMakingAlone] {
            openAtFailure = [&](std::string_view name, int flags) {
                const bool isMaking = (flags & O_TMPFILE) == O_TMPFILE || (flags & O_CREAT) != 0;
                return (isMaking || !isMakingAlone) &&
                               (name.starts_with("output.lock") || (flags & O_TMPFILE) == O_TMPFILE)
                           ? reason
                           : 0;
            };
            return directory.Run(Mode::Create, Walking(kOne)) ==
                   "Output directory cannot be locked: " + std::generic_category().message(reason);
        }));
    }
}

TEST(Directory, ALockFileThatItsHolderLetsGoWhileItIsTakenIsTakenAgain) {
    // A killed holder's lock file, which another holder lets go of, removing it, just after this one has
    // opened it, or while this one locks it.
    for (const bool isWhileLocking : {false, true}) {
        SCOPED_TRACE(isWhileLocking);
        const Directory directory;
        const fs::path lock = directory.path / "output.lock";
        WriteFile(lock, "");
        bool isLetGo = false;
        const auto letGo = [&] { isLetGo = isLetGo || fs::remove(lock); };
        if (isWhileLocking) {
            beforeLock = [&](int /*descriptor*/) { letGo(); };
        } else {
            afterOpenAt = [&](std::string_view name, int /*flags*/, int result) {
                if (name == "output.lock" && result >= 0) {
                    letGo();
                }
                return result;
            };
        }
        Made first(directory.path.Path());
        beforeLock = nullptr;
        afterOpenAt = nullptr;
        EXPECT_TRUE(isLetGo);
        EXPECT_EQ(Made(directory.path.Path()).Run(kTwo), kInUse) << "two holders at once";
        EXPECT_EQ(first.Run(kOne), "");
        EXPECT_TRUE(directory.Content() == Afresh(kOne));
    }
}

TEST(Directory, TheLockFileHasItsModeWhenItTakesItsNameAndNoOtherFileIsGivenOne) {
    // A second name of a private file, which its holder takes away just after this run has opened it.
    {
        const Directory directory;
        const fs::path key = directory.path / "key";
        const fs::path lock = directory.path / "output.lock";
        constexpr fs::perms kPrivate =
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write;
        WriteFile(key, "secret");
        fs::permissions(key, kPrivate);
        fs::create_hard_link(key, lock);
        afterOpenAt = [&](std::string_view name, int /*flags*/, int result) {
            if (name == "output.lock" && result >= 0 && fs::exists(lock)) {
                fs::remove(lock);
            }
            return result;
        };
        EXPECT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
        afterOpenAt = nullptr;
        EXPECT_EQ(fs::status(key).permissions(), kPrivate);
    }
    // A run killed as soon as the lock file has its name, under a umask that keeps others from reading what
    // it makes: another user takes the directory all the same.
    {
        const Directory directory;
        const fs::path lock = directory.path / "output.lock";
        fs::permissions(directory.path.Path(), fs::perms::all | fs::perms::sticky_bit);
        const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
        PassesInAChild([&] {
            if (!BecomeUser(user, user)) {
                return false;
            }
            umask(077);
            afterOpenAt = [&](std::string_view /*name*/, int /*flags*/, int result) {
                if (fs::exists(lock)) {
                    raise(SIGKILL);
                }
                return result;
            };
            directory.Run(Mode::Create, Walking(kOne));
            return false;
        });
        EXPECT_TRUE(fs::exists(lock));
        EXPECT_TRUE(RunsAs(user + 1, user + 1, directory, Mode::Create, Walking(kOne), ""));
    }
}

/// How a lock file took its name, its mode then, and its mode when it was locked.
struct LockFileNaming {
    std::string way;
    mode_t mode = 0;
    mode_t lockedMode = 0;
};

/// Records, from now on, how the lock file takes its name, and with which mode.
void RecordLockFileNaming(LockFileNaming& naming) {
    const auto record = [&](const char* way, int directory, int descriptor) {
        struct stat status {};
        const bool isTold = descriptor >= 0
                                ? fstat(descriptor, &status) == 0
                                : fstatat(directory, "output.lock", &status, AT_SYMLINK_NOFOLLOW) == 0;
        naming.way = way;
        naming.mode = isTold ? status.st_mode & 07777 : 0;
    };
    beforeLock = [&](int descriptor) {
        struct stat status {};
        naming.lockedMode = fstat(descriptor, &status) == 0 ? status.st_mode & 07777 : 0;
    };
    afterLink = [=](int directory, std::string_view name, int flags) {
        if (name == "output.lock") {
            record(flags == AT_EMPTY_PATH       ? "descriptor"
                   : flags == AT_SYMLINK_FOLLOW ? "/proc"
                                                : "own name",
                   directory, -1);
        }
    };
    afterOpenAt = [=](std::string_view name, int flags, int result) {
        if (name == "output.lock" && (flags & O_CREAT) != 0 && result >= 0) {
            record("at its name", -1, result);
        }
        return result;
    };
}

TEST(Directory, TheLockFileIsMadeInEachWayThatTheSystemAllowsWithItsModeBeforeItsNameWhereItCan) {
    // As an ordinary user whose umask keeps others from reading what it makes.
    struct Case {
        const char* what;
        int unnamedFailure = 0;
        int descriptorLinkFailure = 0;
        int procLinkFailure = 0;
        int nameLinkFailure = 0;
        int modeFailure = 0;
        const char* way;
        mode_t mode = 0644;
    };
    const Case cases[] = {
        {.what = "a kernel that links through a descriptor", .way = "descriptor"},
        {.what = "an older kernel", .descriptorLinkFailure = ENOENT, .way = "/proc"},
        {.what = "a security rule", .descriptorLinkFailure = EPERM, .way = "/proc"},
        {.what = "an older kernel, /proc hidden",
         .descriptorLinkFailure = ENOENT,
         .procLinkFailure = ENOENT,
         .way = "own name"},
        {.what = "security rules",
         .descriptorLinkFailure = EACCES,
         .procLinkFailure = EXDEV,
         .way = "own name"},
        {.what = "no unnamed files", .unnamedFailure = EOPNOTSUPP, .way = "own name"},
        {.what = "no unnamed files, no links",
         .unnamedFailure = EOPNOTSUPP,
         .nameLinkFailure = EPERM,
         .way = "at its name",
         .mode = 0600},
        {.what = "no modes either",
         .unnamedFailure = EOPNOTSUPP,
         .nameLinkFailure = EPERM,
         .modeFailure = EPERM,
         .way = "at its name",
         .mode = 0600},
    };
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    for (const Case& way : cases) {
        SCOPED_TRACE(way.what);
        const Directory directory;
        ASSERT_EQ(chown(directory.path.Path().c_str(), user, user), 0);
        EXPECT_TRUE(PassesInAChild([&] {
            if (!BecomeUser(user, user)) {
                return false;
            }
            umask(077);
            LockFileNaming naming;
            RecordLockFileNaming(naming);
            openAtFailure = [&](std::string_view /*name*/, int flags) {
                return (flags & O_TMPFILE) == O_TMPFILE ? way.unnamedFailure : 0;
            };
            linkFailure = [&](int flags) {
                return flags == AT_EMPTY_PATH       ? way.descriptorLinkFailure
                       : flags == AT_SYMLINK_FOLLOW ? way.procLinkFailure
                                                    : way.nameLinkFailure;
            };
            modeFailure = way.modeFailure;
            const std::string error = directory.Run(Mode::Create, Walking(kOne));
            std::cerr << "made " << naming.way << " with mode " << std::oct << naming.mode << ", locked with "
                      << naming.lockedMode << std::dec << '\n';
            const mode_t lockedMode = way.modeFailure != 0 ? 0600 : 0644;
            return error.empty() && naming.way == way.way && naming.mode == way.mode &&
                   naming.lockedMode == lockedMode;
        }));
        EXPECT_TRUE(fs::exists(directory.PayloadPath()) && directory.Content() == Afresh(kOne));
        EXPECT_FALSE(fs::exists(directory.path / "output.lock"));
        for (const fs::path& name : NamesIn(directory.path.Path())) {
            EXPECT_FALSE(name.string().starts_with("output.lock")) << name;
        }
    }
}

TEST(Directory, ARunKilledBetweenTheLockFilesTwoNamesStopsNoOtherRun) {
    // Where the system makes no unnamed file, in a directory where only owners may remove their files.
    const Directory directory;
    fs::permissions(directory.path.Path(), fs::perms::all | fs::perms::sticky_bit);
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    const auto lockNames = [&] {
        std::set<fs::path> names;
        for (const fs::path& name : NamesIn(directory.path.Path())) {
            if (name.string().starts_with("output.lock")) {
                names.insert(name);
            }
        }
        return names;
    };
    const auto runAs = [&](uid_t runner, bool isKilled) {
        return PassesInAChild([&] {
            if (!BecomeUser(runner, runner)) {
                return false;
            }
            openAtFailure = [](std::string_view /*name*/, int flags) {
                return (flags & O_TMPFILE) == O_TMPFILE ? EOPNOTSUPP : 0;
            };
            if (isKilled) {
                afterLink = [](int /*directory*/, std::string_view name, int /*flags*/) {
                    if (name == "output.lock") {
                        raise(SIGKILL);
                    }
                };
            }
            return directory.Run(Mode::Create, Walking(kOne)).empty();
        });
    };
    EXPECT_FALSE(runAs(user, /*isKilled=*/true));
    EXPECT_EQ(lockNames().size(), 2U) << "the lock file and the name that it was made under";
    // Another user, who may not remove that name; then, in the directory cleared of that user's files, its
    // maker, who removes both.
    EXPECT_TRUE(runAs(user + 1, /*isKilled=*/false));
    EXPECT_EQ(lockNames().size(), 2U);
    for (const fs::path& name : NamesIn(directory.path.Path())) {
        if (!lockNames().contains(name)) {
            fs::remove(directory.path / name);
        }
    }
    EXPECT_TRUE(runAs(user, /*isKilled=*/false));
    EXPECT_TRUE(lockNames().empty());
    EXPECT_TRUE(directory.Content() == Afresh(kOne));
}

TEST(Directory, ALockFileThatItsHolderRemovesBetweenTwoOpensIsMadeAgain) {
    // A group's directory, where the owner's lock file may only be read by a member, and the owner lets go
    // of it, removing it, while the member opens it.
    const Directory directory;
    const auto owner = static_cast<uid_t>(100'000 + 3 * getpid());
    const uid_t member = owner + 1;
    ASSERT_EQ(chown(directory.path.Path().c_str(), owner, owner), 0);
    fs::permissions(directory.path.Path(), fs::perms::owner_all | fs::perms::group_all);
    const fs::path lock = directory.path / "output.lock";
    WriteFile(lock, "");
    ASSERT_EQ(chown(lock.c_str(), owner, owner), 0);
    fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    bool isLetGo = false;
    EXPECT_TRUE(PassesInAChild([&] {
        if (!BecomeUser(member, owner)) {
            return false;
        }
        afterOpenAt = [&](std::string_view name, int /*flags*/, int result) {
            if (name == "output.lock" && result < 0 && errno == EACCES) {
                isLetGo = unlink(lock.c_str()) == 0;
            }
            return result;
        };
        return directory.Run(Mode::Create, Walking(kOne)).empty() && isLetGo;
    }));
    EXPECT_TRUE(directory.Content() == Afresh(kOne));
}

TEST(Directory, ARunThatCouldNotReplaceThePayloadIsRefusedBeforeItWritesAnything) {
    // Directories where only the owners of files may replace them: everyone's, and a group's.
    const auto owner = static_cast<uid_t>(100'000 + 3 * getpid());
    const uid_t other = owner + 1;
    for (const fs::perms perms : {fs::perms::all | fs::perms::sticky_bit,
                                  fs::perms::owner_all | fs::perms::group_all | fs::perms::sticky_bit}) {
        const Directory directory;
        ASSERT_EQ(chown(directory.path.Path().c_str(), owner, owner), 0);
        fs::permissions(directory.path.Path(), perms);
        ASSERT_TRUE(RunsAs(owner, owner, directory, Mode::Create, Walking(kOne), ""));
        const auto before = FilesOf(directory);
        EXPECT_TRUE(RunsAs(other, owner, directory, Mode::Update, Walking(kTwo),
                           "Output directory cannot be written: output.payload.json is another user's, and "
                           "only its owner or the directory's may replace it there."));
        EXPECT_TRUE(FilesOf(directory) == before);
        EXPECT_TRUE(RunsAs(owner, owner, directory, Mode::Update, Walking(kTwo), ""));
        EXPECT_TRUE(directory.Content() == Afresh(kTwo));
    }
}

TEST(Directory, ADirectoryThatThisUserCannotWriteIsRefusedAtOnce) {
    // One that may be listed, and one on a read-only mount that holds a killed holder's lock file.
    const Directory listed;
    fs::permissions(listed.path.Path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    EXPECT_TRUE(RunsAs(user, user, listed, Mode::Create, Walking(kOne),
                       "Output directory cannot be written: Permission denied"));

    const Directory mounted;
    WriteFile(mounted.path / "output.lock", "");
    const fs::path out = mounted.path.Path();
    EXPECT_TRUE(PassesInAChild([&] {
        if (!HasMountsOfItsOwn() || mount(out.c_str(), out.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return false;
        }
        return mounted.Run(Mode::Create, Walking(kOne)) ==
               "Output directory cannot be written: Read-only file system";
    }));
}

TEST(Directory, AHolderRemovesOnlyTheLockFileThatItLocked) {
    const Directory directory;
    const fs::path lock = directory.path / "output.lock";
    Made first(directory.path.Path());
    // Removed by hand, and made again by the next holder.
    fs::remove(lock);
    Made second(directory.path.Path());
    EXPECT_TRUE(fs::exists(lock));
    first.End();
    EXPECT_TRUE(fs::exists(lock)) << "the second holder's";
    EXPECT_EQ(Made(directory.path.Path()).Run(kTwo), kInUse);
    EXPECT_EQ(second.Run(kOne), "");
    second.End();
    EXPECT_FALSE(fs::exists(lock));
}

/// How many steps of the host's thread a run takes: for each of the pack, the snapshot, the undo, the payload
/// and the statistics, a sync, a rename and a sync of the directory.
constexpr int kStepsOfTheHostsThread = 15;

/// Runs the directory's run in a child process that `fault` kills, as `user` in `group` where they are
/// given: whether it did.
bool IsKilled(const Directory& directory, Mode mode, const Host& host, StepFault fault, uid_t user = 0,
              gid_t group = 0) {
    const pid_t child = fork();
    if (child == 0) {
        if (user != 0 && !BecomeUser(user, group)) {
            _exit(2);
        }
        fault.kills = true;
        stepFault = fault;
        directory.Run(mode, host);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

/// Hands over a part, and cancels the run.
void Cancelling(IConsumer& consumer, const EventManager& events) {
    consumer.BeginProcess(&events, nullptr, nullptr);
    Hand(consumer, {"p", "", Part{}});
    consumer.TranslationEventListener()->OnTranslationCancelled();
    consumer.EndProcess();
}

class DirectoryFault : public testing::Test {
protected:
    /// Breaks an update at each of its steps in turn, those of the host's thread and then the other.
    /// `breakUpdate` says whether its fault fired.
    void BreakEachStep(const std::function<bool(const Directory&, StepFault)>& breakUpdate) const {
        int steps = 0;
        for (bool fired = true, isOffThread = false; fired || !isOffThread;) {
            isOffThread = isOffThread || !fired;
            SCOPED_TRACE(isOffThread ? "the step on a thread of the run's own" : std::to_string(steps + 1));
            const Directory directory;
            ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
            WriteFile(directory.path / kForeignTemporary, "not the plug-in's");
            fired = breakUpdate(directory,
                                {.countdown = isOffThread ? 0 : steps + 1, .isOffThread = isOffThread});
            steps += fired ? 1 : 0;
            if (isOffThread) {
                EXPECT_TRUE(fired);
                fired = false;
            }

            json left = directory.Content();
            EXPECT_TRUE(left == before_ || left["assets"] == after_["assets"]);
            EXPECT_TRUE(left["binaries"] == before_["binaries"] || left == after_);
            EXPECT_EQ(directory.Run(Mode::Update, update_), "");
            EXPECT_TRUE(directory.Content() == after_);
            EXPECT_THAT(updated_, testing::Contains(directory.Payload())) << "the update is in it once";
            EXPECT_FALSE(fs::exists(directory.path / "output.undo"));
            for (const fs::path& name : NamesIn(directory.path.Path())) {
                EXPECT_TRUE(name.extension() != ".tmp" || name == kForeignTemporary) << name;
            }
            EXPECT_TRUE(fs::exists(directory.path / kForeignTemporary));
        }
        EXPECT_EQ(steps, kStepsOfTheHostsThread + 1)
            << "and, on a thread of its own, a sync of the earlier entries, which the payload takes first";
    }

    /// Kills the update, of `user` where one is given, at each step of the host's thread in turn, and hands
    /// each directory so left that holds an undo to `body`, which says whether to go on. How many it handed.
    int ForEachKillThatLeavesAnUndo(const std::function<bool(const Directory&)>& body, uid_t user = 0) const {
        int undos = 0;
        for (int step = 1; step <= kStepsOfTheHostsThread; ++step) {
            SCOPED_TRACE(step);
            const Directory directory;
            if (user != 0) {
                EXPECT_EQ(chown(directory.path.Path().c_str(), user, user), 0);
            }
            EXPECT_TRUE(RunsAs(user, user, directory, Mode::Create, Walking({.parts = 50}), ""));
            EXPECT_TRUE(IsKilled(directory, Mode::Update, update_, {.countdown = step}, user, user));
            if (fs::exists(directory.path / "output.undo") && (++undos, !body(directory))) {
                break;
            }
        }
        return undos;
    }

    /// Whether a killed run's snapshot has taken its name: its temporary is gone.
    static bool IsSnapshotThrough(const Directory& directory) {
        return std::ranges::none_of(NamesIn(directory.path.Path()), [](const fs::path& name) {
            return name.string().starts_with("snapshot") && name.extension() == ".tmp";
        });
    }

    /// What a payload may be after the update: as after one, or after one more that changes nothing.
    static std::array<json, 2> Updated(const Host& update) {
        const Directory control;
        EXPECT_EQ(control.Run(Mode::Create, Walking({.parts = 50})), "");
        EXPECT_EQ(control.Run(Mode::Update, update), "");
        json once = control.Payload();
        EXPECT_EQ(control.Run(Mode::Update, update), "");
        return {once, control.Payload()};
    }

    /// That run A, which lost the directory, failed and left nothing, and that run B, which held it then,
    /// delivered the update.
    void ExpectTheHoldersUpdateAlone(const Directory& directory, const std::string& errorOfA,
                                     const std::string& errorOfB) const {
        EXPECT_EQ(errorOfA, kNoPayload);
        EXPECT_EQ(errorOfB, "");
        EXPECT_TRUE(directory.Content() == after_);
        EXPECT_TRUE(directory.Payload() == updated_[0]);
        for (const fs::path& name : NamesIn(directory.path.Path())) {
            EXPECT_TRUE(name.extension() != ".tmp" && name != "output.undo") << name;
        }
    }

    static constexpr auto kForeignTemporary = "notes.json.tmp";

    const Host update_ = Walking({.parts = 50, .revision = 2});
    const json before_ = Afresh({.parts = 50});
    const json after_ = Afresh({.parts = 50, .revision = 2});
    const std::array<json, 2> updated_ = Updated(update_);
};

TEST_F(DirectoryFault, AFailedWriteLeavesThePreviousVersion) {
    std::set<std::string> outcomes;
    int delivered = 0;
    BreakEachStep([&](const Directory& directory, StepFault fault) {
        const std::set<fs::path> names = NamesIn(directory.path.Path());
        stepFault = fault;
        const std::string error = directory.Run(Mode::Update, update_);
        outcomes.insert(error);
        const bool isDelivered = directory.Content() == after_;
        if (fault.isOffThread) {
            EXPECT_EQ(error, kNoPayload) << "the earlier entries never reached the disk";
        }
        if (error.empty()) {
            EXPECT_TRUE(isDelivered);
            EXPECT_FALSE(fs::exists(directory.path / "output.undo"));
        } else if (isDelivered) {
            // The snapshot has its name, which the disk has failed to take: the run may be undone by a power
            // cut, and its undo is left for the next run to tell.
            ++delivered;
            EXPECT_EQ(error, kNoBinary);
            EXPECT_TRUE(fs::exists(directory.path / "output.undo"));
        } else {
            EXPECT_TRUE(directory.Content() == before_);
            EXPECT_EQ(NamesIn(directory.path.Path()), names) << "nothing of the run is left";
            EXPECT_TRUE(directory.Find("statistics-v2").empty());
        }
        return std::exchange(stepFault, {}).fired;
    });
    EXPECT_EQ(delivered, 1) << "only where the disk fails to take the snapshot's name";
    EXPECT_THAT(outcomes, testing::UnorderedElementsAre("", kFulfillmentError, kNoBinary, kNoPayload));
}

TEST_F(DirectoryFault, AKilledUpdateCanBeRunAgain) {
    BreakEachStep([&](const Directory& directory, StepFault fault) {
        return IsKilled(directory, Mode::Update, update_, fault);
    });
}

TEST_F(DirectoryFault, AKilledUpdateWhoseUndoIsOfTheFirstFormCanBeRunAgain) {
    BreakEachStep([&](const Directory& directory, StepFault fault) {
        const bool isKilled = IsKilled(directory, Mode::Update, update_, fault);
        InTheFirstForm(directory);
        return isKilled;
    });
}

TEST_F(DirectoryFault, AKilledUpdateCanBeRunAgainInACopyOfItsDirectory) {
    BreakEachStep([&](const Directory& directory, StepFault fault) {
        const bool isKilled = IsKilled(directory, Mode::Update, update_, fault);
        CopyInPlace(directory);
        return isKilled;
    });
}

TEST_F(DirectoryFault, UsersWhoShareADirectoryTakeBackEachOthersCutOffRuns) {
    // A group's directory, where the run of its owner is cut off and a member's runs again; and one where
    // only the owners of files may replace them, where a member's is cut off and the directory's owner, who
    // may replace them all the same, runs again.
    const auto owner = static_cast<uid_t>(100'000 + 3 * getpid());
    const uid_t member = owner + 1;
    constexpr auto kShared = fs::perms::owner_all | fs::perms::group_all;
    for (const auto& [cutOff, next, perms] :
         {std::tuple(owner, member, kShared), std::tuple(member, owner, kShared | fs::perms::sticky_bit)}) {
        int steps = 0;
        for (bool killed = true; killed; steps += killed ? 1 : 0) {
            SCOPED_TRACE(std::to_string(cutOff) + " cut off at " + std::to_string(steps + 1));
            const Directory directory;
            ASSERT_EQ(chown(directory.path.Path().c_str(), owner, owner), 0);
            fs::permissions(directory.path.Path(), perms);
            ASSERT_TRUE(RunsAs(cutOff, owner, directory, Mode::Create, Walking({.parts = 50}), ""));
            killed = IsKilled(directory, Mode::Update, update_, {.countdown = steps + 1}, cutOff, owner);
            EXPECT_TRUE(RunsAs(next, owner, directory, Mode::Update, update_, ""));
            EXPECT_TRUE(directory.Content() == after_);
            EXPECT_THAT(updated_, testing::Contains(directory.Payload()));
            EXPECT_FALSE(fs::exists(directory.path / "output.undo"));
        }
        EXPECT_EQ(steps, kStepsOfTheHostsThread);
    }
}

TEST_F(DirectoryFault, AnUndoWhosePayloadIsGoneSaysWhatStandsInTheWayAndHowToGoOn) {
    // After the kill the payload and the snapshot are removed, to start again.
    EXPECT_GT(ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
                  fs::remove(directory.PayloadPath());
                  fs::remove(directory.Find("snapshot"));
                  const std::string refused = UndoRefused(
                      "tells of a run that was cut off, and the payload that it takes back is missing");
                  EXPECT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), refused);
                  EXPECT_EQ(directory.Run(Mode::Update, update_), refused);
                  fs::remove(directory.path / "output.undo");
                  EXPECT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
                  return true;
              }),
              0);
}

TEST_F(DirectoryFault, ASnapshotThatCannotBeReadRefusesTheTakeBack) {
    // As a user who may not read a snapshot of the run that got through but left its undo, or whose reads of
    // it fail.
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    bool isTried = false;
    ForEachKillThatLeavesAnUndo(
        [&](const Directory& directory) {
            if (!IsSnapshotThrough(directory)) {
                return true;
            }
            isTried = true;
            const fs::path snapshot = directory.Find("snapshot");
            const std::string payload = ReadFile(directory.PayloadPath());
            fs::permissions(snapshot, fs::perms::none);
            EXPECT_TRUE(
                RunsAs(user, user, directory, Mode::Update, update_,
                       UndoRefused("tells of a run that was cut off, whose snapshot " +
                                       snapshot.filename().string() + " cannot be read: Permission denied",
                                   "; run again once it can be read.")));
            EXPECT_EQ(ReadFile(directory.PayloadPath()), payload);
            fs::permissions(snapshot, fs::perms::owner_read | fs::perms::owner_write);
            // Opened, but its bytes cannot be read.
            EXPECT_TRUE(PassesInAChild([&] {
                readFailure = [&](int descriptor, off_t /*offset*/) {
                    return NameOf(descriptor) == snapshot.filename() ? EIO : 0;
                };
                return BecomeUser(user, user) &&
                       directory.Run(Mode::Update, update_) ==
                           UndoRefused("tells of a run that was cut off, whose snapshot " +
                                           snapshot.filename().string() +
                                           " cannot be read: Input/output error",
                                       "; run again once it can be read.");
            }));
            EXPECT_EQ(ReadFile(directory.PayloadPath()), payload);
            EXPECT_TRUE(RunsAs(user, user, directory, Mode::Update, update_, ""));
            EXPECT_TRUE(directory.Content() == after_);
            EXPECT_THAT(updated_, testing::Contains(directory.Payload()));
            return false;
        },
        user);
    EXPECT_TRUE(isTried) << "no kill left an undo after the snapshot had its name";
}

TEST_F(DirectoryFault, APayloadIsTakenBackFromTheFileThatWasChecked) {
    // Another file of the same size takes the payload's name once the take-back has opened it.
    bool isSwapped = false;
    ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
        if (IsSnapshotThrough(directory) || json::parse(ReadFile(directory.PayloadPath())).size() != 2) {
            return true;
        }
        const fs::path other = directory.path / "other";
        WriteFile(other, std::string(fs::file_size(directory.PayloadPath()), ' '));
        afterOpenAt = [&](std::string_view name, int flags, int result) {
            if (name == "output.payload.json" && (flags & O_ACCMODE) == O_RDONLY && result >= 0 &&
                !isSwapped) {
                isSwapped = rename(other.c_str(), directory.PayloadPath().c_str()) == 0;
            }
            return result;
        };
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        afterOpenAt = nullptr;
        EXPECT_TRUE(directory.Content() == after_);
        EXPECT_THAT(updated_, testing::Contains(directory.Payload()));
        return false;
    });
    EXPECT_TRUE(isSwapped);
}

TEST_F(DirectoryFault, ATakeBackThatCannotBeWrittenTellsTheSystemsReasonFromVerbosityOne) {
    bool isTried = false;
    ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
        if (json::parse(ReadFile(directory.PayloadPath())).size() != 2) {
            return true;
        }
        isTried = true;
        // The take-back's first step syncs the payload that it stages, on a full disk.
        EditableKivServiceSettings settings;
        settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
        KivUpdateConsumerOptions options;
        options.SetKivServiceSettings(&settings);
        stepFault = {.countdown = 1};
        EXPECT_EQ(ErrorOf([&] { KivUpdateConsumer(u"", directory.path.Path().u16string(), &options); }),
                  "No payload file created (output.payload.json: No space left on device)");
        EXPECT_TRUE(std::exchange(stepFault, {}).fired);
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        EXPECT_TRUE(directory.Content() == after_);
        return false;
    });
    EXPECT_TRUE(isTried) << "no kill left the update's undo and payload";
}

TEST_F(DirectoryFault, ARunWhoseLockFileIsRemovedRenamesNothingOfAnothersAndFails) {
    // Run A is about to give its payload its name when the lock file is removed by hand. Run B takes the
    // directory, stages its own payload, or also its undo, at whose name A is to make its own next, and goes
    // on once A has ended.
    for (const char* bStops : {"output.payload.json.tmp", "output.undo.tmp"}) {
        SCOPED_TRACE(bStops);
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
        std::promise<void> staged;
        std::promise<void> ended;
        std::optional<std::thread> b;
        std::string errorOfB;
        thread_local bool isB = false;
        bool isAStopped = false;
        bool isBStopped = false;
        afterSync = [&](int descriptor) {
            const fs::path name = NameOf(descriptor);
            if (std::this_thread::get_id() == hostThread && name == "output.payload.json.tmp" &&
                !std::exchange(isAStopped, true)) {
                fs::remove(directory.path / "output.lock");
                b.emplace([&] {
                    isB = true;
                    errorOfB = directory.Run(Mode::Update, update_);
                });
                staged.get_future().wait();
            } else if (isB && name == bStops && !std::exchange(isBStopped, true)) {
                staged.set_value();
                ended.get_future().wait();
            }
        };
        const std::string errorOfA = directory.Run(Mode::Update, Walking({.parts = 50, .revision = 3}));
        ended.set_value();
        b->join();
        afterSync = nullptr;
        ExpectTheHoldersUpdateAlone(directory, errorOfA, errorOfB);
    }
}

TEST_F(DirectoryFault, ARunThatLostTheDirectoryLeavesNothingInTheWayOfTheRunThatHoldsIt) {
    // Run A has cleared the name of its undo's temporary when the lock file is removed by hand. Run B takes
    // the directory and goes on until it makes its own undo, just after A has made its temporary there.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
    std::promise<void> bIsMaking;
    std::promise<void> aHasMade;
    std::optional<std::thread> b;
    std::string errorOfB;
    thread_local bool isB = false;
    bool isAStopped = false;
    bool isAMade = false;
    bool isBStopped = false;
    const auto isUndoMade = [](std::string_view name, int flags) {
        return name == "output.undo.tmp" && (flags & O_CREAT) != 0;
    };
    openAtFailure = [&](std::string_view name, int flags) {
        if (!isUndoMade(name, flags)) {
            return 0;
        }
        if (std::this_thread::get_id() == hostThread && !std::exchange(isAStopped, true)) {
            fs::remove(directory.path / "output.lock");
            b.emplace([&] {
                isB = true;
                errorOfB = directory.Run(Mode::Update, update_);
            });
            bIsMaking.get_future().wait();
        } else if (isB && !std::exchange(isBStopped, true)) {
            bIsMaking.set_value();
            aHasMade.get_future().wait();
        }
        return 0;
    };
    afterOpenAt = [&](std::string_view name, int flags, int result) {
        if (std::this_thread::get_id() == hostThread && isUndoMade(name, flags) && isAStopped &&
            !std::exchange(isAMade, true)) {
            aHasMade.set_value();
        }
        return result;
    };
    const std::string errorOfA = directory.Run(Mode::Update, Walking({.parts = 50, .revision = 3}));
    if (b) {
        b->join();
    }
    openAtFailure = nullptr;
    afterOpenAt = nullptr;
    ASSERT_TRUE(isBStopped);
    ExpectTheHoldersUpdateAlone(directory, errorOfA, errorOfB);
}

TEST_F(DirectoryFault, ARunThatNoLongerHoldsTheDirectoryRemovesNothing) {
    // The lock file is removed by hand as the update is about to give its payload its name. Another run takes
    // the directory, removes what the first left and writes its own files at the same names, which on most
    // file systems take the numbers of the files removed.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
    std::map<fs::path, std::string> others;
    afterSync = [&](int descriptor) {
        if (std::this_thread::get_id() != hostThread || NameOf(descriptor) != "output.payload.json.tmp" ||
            !others.empty()) {
            return;
        }
        fs::remove(directory.path / "output.lock");
        for (const fs::path& name : NamesIn(directory.path.Path())) {
            if (name.extension() == ".tmp" || name.string().ends_with(".v1.bin")) {
                fs::remove(directory.path / name);
                WriteFile(directory.path / name, others[name] = "another run's " + name.string());
            }
        }
    };
    EXPECT_EQ(directory.Run(Mode::Update, update_), kNoPayload);
    afterSync = nullptr;
    EXPECT_GE(others.size(), 3U) << "the payload, the snapshot and a pack";
    for (const auto& [name, bytes] : others) {
        EXPECT_EQ(ReadFile(directory.path / name), bytes) << name;
    }
}

TEST_F(DirectoryFault, ARunWhoseLockFileIsRemovedGivesNoFileItsNameAfter) {
    // By hand, once the undo has its name: the run has nothing left to remove before its payload's commit.
    // Or the lock stays, and another file takes the name of the payload's temporary just after its sync.
    for (const bool isLockRemoved : {true, false}) {
        SCOPED_TRACE(isLockRemoved);
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
        const std::string before = ReadFile(directory.PayloadPath());
        const fs::path other = directory.path / "other";
        WriteFile(other, "[]");
        bool isDone = false;
        afterSync = [&](int descriptor) {
            if (std::this_thread::get_id() != hostThread || isDone) {
                return;
            }
            if (isLockRemoved && IsDirectory(descriptor) && fs::exists(directory.path / "output.undo")) {
                isDone = fs::remove(directory.path / "output.lock");
            } else if (!isLockRemoved && NameOf(descriptor) == "output.payload.json.tmp") {
                fs::rename(other, directory.path / "output.payload.json.tmp");
                isDone = true;
            }
        };
        EXPECT_EQ(directory.Run(Mode::Update, update_), kNoPayload);
        afterSync = nullptr;
        EXPECT_TRUE(isDone);
        EXPECT_EQ(ReadFile(directory.PayloadPath()), before);
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        EXPECT_TRUE(directory.Content() == after_);
        EXPECT_THAT(updated_, testing::Contains(directory.Payload()));
    }
}

TEST_F(DirectoryFault, AStatusThatCannotBeToldIsNeverTakenForAFileThatIsNotThere) {
    // A create cut off once its payload has its name, whose take-back cannot tell what lies at that name, or
    // cannot open what lies there.
    const json created = Afresh(kOne);
    const std::tuple<const char*, std::function<void()>, const char*> faults[] = {
        {"its status",
         [] {
             statAtFailure = [](std::string_view name, int flags) {
                 return name == "output.payload.json" && (flags & AT_SYMLINK_NOFOLLOW) != 0 ? EIO : 0;
             };
         },
         kNoPayload},
        {"its open",
         [] {
             openAtFailure = [](std::string_view name, int flags) {
                 return name == "output.payload.json" && (flags & O_CREAT) == 0 ? EIO : 0;
             };
         },
         "Failed to read payload file."},
    };
    for (const auto& [what, fault, error] : faults) {
        SCOPED_TRACE(what);
        bool isTried = false;
        for (int step = 1; step <= kStepsOfTheHostsThread && !isTried; ++step) {
            const Directory directory;
            EXPECT_TRUE(IsKilled(directory, Mode::Create, Walking(kOne), {.countdown = step}));
            const fs::path undo = directory.path / "output.undo";
            if (!fs::exists(undo) || !fs::exists(directory.PayloadPath()) || IsSnapshotThrough(directory)) {
                continue;
            }
            isTried = true;
            fault();
            EXPECT_EQ(directory.Run(Mode::Create, Walking(kOne)), error);
            statAtFailure = nullptr;
            openAtFailure = nullptr;
            EXPECT_TRUE(fs::exists(undo));
            EXPECT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
            EXPECT_TRUE(directory.Content() == created);
            EXPECT_EQ(directory.Payload().size(), 1U);
        }
        EXPECT_TRUE(isTried) << "no kill left the payload of a create and its undo";
    }
}

TEST_F(DirectoryFault, AnUndoThatCannotBeReadStopsTheRunUntilItCanBe) {
    // Left by an update cut off once its payload had its name; the undo's status, or its open, fails.
    const std::string before = [] {
        const Directory control;
        EXPECT_EQ(control.Run(Mode::Create, Walking({.parts = 50})), "");
        return ReadFile(control.PayloadPath());
    }();
    const std::function<void()> faults[] = {
        [] {
            statAtFailure = [](std::string_view name, int /*flags*/) {
                return name == "output.undo" ? EIO : 0;
            };
        },
        [] {
            openAtFailure = [](std::string_view name, int /*flags*/) {
                return name == "output.undo" ? EACCES : 0;
            };
        },
    };
    int tried = 0;
    ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
        if (ReadFile(directory.PayloadPath()) == before) {
            return true;
        }
        for (const std::function<void()>& fault : faults) {
            fault();
            EXPECT_EQ(directory.Run(Mode::Update, update_),
                      "Failed to read output.undo, the undo of a cut-off run.");
            statAtFailure = nullptr;
            openAtFailure = nullptr;
            EXPECT_TRUE(fs::exists(directory.path / "output.undo"));
        }
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        EXPECT_TRUE(directory.Content() == after_);
        EXPECT_THAT(updated_, testing::Contains(directory.Payload())) << "the update is in it once";
        return ++tried == 0;
    });
    EXPECT_EQ(tried, 1) << "no kill left an undo beside the payload that the update wrote";
}

TEST(Directory, ANextPayloadWhoseStartCannotBeMadeIsNeverWritten) {
    // Its temporary cannot be made as the run carries the earlier entries over, and could be later.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
    const auto before = FilesOf(directory);
    bool isFailed = false;
    openAtFailure = [&](std::string_view name, int flags) {
        return name == "output.payload.json.tmp" && (flags & O_CREAT) != 0 && !std::exchange(isFailed, true)
                   ? ENOSPC
                   : 0;
    };
    EXPECT_EQ(directory.Run(Mode::Update, Walking(kTwo)), kNoPayload);
    openAtFailure = nullptr;
    EXPECT_TRUE(isFailed);
    EXPECT_TRUE(FilesOf(directory) == before);
}

TEST(Directory, AnEarlierPayloadWhoseRestCannotBeReadForTheUndoFailsTheRun) {
    // What follows its last entry, which the undo keeps, cannot be read once the run has loaded it.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
    const std::string payload = ReadFile(directory.PayloadPath());
    const auto kept = static_cast<off_t>(payload.rfind('}') + 1);
    const auto before = FilesOf(directory);
    std::atomic<bool> isLoaded = false;
    std::atomic<bool> isFailed = false;
    readFailure = [&](int descriptor, off_t offset) {
        const bool fails = isLoaded && offset >= kept && NameOf(descriptor) == "output.payload.json";
        isFailed = isFailed || fails;
        return fails ? EIO : 0;
    };
    EXPECT_EQ(directory.Run(Mode::Update,
                            [&](IConsumer& consumer, const EventManager& events) {
                                isLoaded = true;
                                Walking(kTwo)(consumer, events);
                            }),
              kNoPayload);
    readFailure = nullptr;
    EXPECT_TRUE(isFailed);
    EXPECT_TRUE(FilesOf(directory) == before);
}

TEST(Directory, AFilePutByHandAtTheNameOfAFailedRunsPackStays) {
    // Every blob has a pack of its own, which takes its name at once; the run fails at its payload.
    const Directory directory{.maximumPackBytes = 2};
    std::map<fs::path, std::string> byHand;
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        BeforeEnd walked(consumer, [&] {
            for (const fs::path& name : NamesIn(directory.path.Path())) {
                if (name.string().starts_with("pack-")) {
                    fs::remove(directory.path / name);
                    WriteFile(directory.path / name, byHand[name] = "by hand");
                }
            }
            fs::create_directories(directory.path / "output.payload.json.tmp" / "taken");
        });
        Scene::Walk(sample::MakeDesign(kOne), walked, events);
    };
    EXPECT_EQ(directory.Run(Mode::Create, host), kNoPayload);
    EXPECT_FALSE(byHand.empty());
    for (const auto& [name, bytes] : byHand) {
        EXPECT_EQ(ReadFile(directory.path / name), bytes) << name;
    }
}

TEST(Directory, AProcessThatTheHostStartsDuringARunHoldsNoneOfItsFiles) {
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
    pid_t child = 0;
    std::vector<fs::path> held;
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        BeforeEnd walked(consumer, [&] {
            char sleep[] = "sleep";
            char seconds[] = "60";
            char* const arguments[] = {sleep, seconds, nullptr};
            // Once it returns, the child runs the program, and has closed what it was not to keep.
            ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, arguments, environ), 0);
            for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd")) {
                std::error_code gone;
                held.push_back(fs::read_symlink(entry.path(), gone));
            }
        });
        Scene::Walk(sample::MakeDesign(kTwo), walked, events);
    };
    EXPECT_EQ(directory.Run(Mode::Update, host), "");
    EXPECT_EQ(directory.Run(Mode::Update, Walking(kTwo)), "") << "while the child lives";
    ASSERT_GT(child, 0);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(held.empty());
    for (const fs::path& path : held) {
        EXPECT_TRUE(path != directory.path.Path() && path.parent_path() != directory.path.Path()) << path;
    }
}

TEST(Directory, TheLockFileMadeAtItsNameIsOnlyEverAFileOfItsOwn) {
    // Where the system has neither unnamed files nor links, a second name of a private file lies there.
    const Directory directory;
    const TemporaryDirectory outside;
    const fs::path key = outside / "key";
    WriteFile(key, "secret");
    fs::permissions(key, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_hard_link(key, directory.path / "output.lock");
    openAtFailure = [](std::string_view /*name*/, int flags) {
        return (flags & O_TMPFILE) == O_TMPFILE ? EOPNOTSUPP : 0;
    };
    linkFailure = [](int flags) { return flags == 0 ? EPERM : 0; };
    EXPECT_EQ(
        directory.Run(Mode::Create, Walking(kOne)),
        "Output directory cannot be locked: output.lock is not a regular file of one name. Where its other "
        "name is that of a copy of the directory made with links, remove output.lock in one of the two while "
        "no run uses either.");
    openAtFailure = nullptr;
    linkFailure = nullptr;
    EXPECT_EQ(fs::status(key).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(DirectoryFault, ADirectorySyncThatFailsForTheDiskFailsTheRun) {
    // A file system that cannot sync a directory at all is passed over.
    const std::pair<int, bool> cases[] = {
        {EIO, false}, {ENOSPC, false}, {EROFS, false}, {EINVAL, true}, {ENOTSUP, true}};
    for (const auto& [reason, isPassedOver] : cases) {
        SCOPED_TRACE(reason);
        const Directory directory;
        ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
        const auto names = NamesIn(directory.path.Path());
        directorySyncFailure = reason;
        const std::string error = directory.Run(Mode::Update, update_);
        directorySyncFailure = 0;
        EXPECT_EQ(error.empty(), isPassedOver) << error;
        EXPECT_TRUE(directory.Content() == (isPassedOver ? after_ : before_));
        if (!isPassedOver) {
            EXPECT_EQ(NamesIn(directory.path.Path()), names);
        }
    }
    // A cancelled run, which keeps no undo: its payload, which adds nothing here, stays.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 50})), "");
    directorySyncFailure = EIO;
    const std::string error = directory.Run(Mode::Update, Cancelling);
    directorySyncFailure = 0;
    EXPECT_EQ(error, kNoPayload);
    EXPECT_TRUE(directory.Content() == before_);
}

TEST_F(DirectoryFault, AFileOfAnotherKindAtTheSnapshotsNameRefusesTheTakeBack) {
    bool isTried = false;
    ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
        if (!IsSnapshotThrough(directory)) {
            return true;
        }
        isTried = true;
        const fs::path snapshot = directory.Find("snapshot");
        const std::string bytes = ReadFile(snapshot);
        const std::string payload = ReadFile(directory.PayloadPath());
        const TemporaryDirectory outside;
        WriteFile(outside / "copy", bytes);
        const std::tuple<std::function<void()>, const char*> cases[] = {
            {[&] { fs::create_symlink(outside / "copy", snapshot); }, " is a link"},
            {[&] { ASSERT_EQ(mkfifo(snapshot.c_str(), 0644), 0); }, " is not a regular file"},
            {[&] { fs::create_directory(snapshot); }, " is not a regular file"},
        };
        for (const auto& [prepare, kind] : cases) {
            SCOPED_TRACE(kind);
            fs::remove(snapshot);
            prepare();
            // What the killed run's lock file was, the refused run's has been: it lets go of it.
            fs::remove(directory.path / "output.lock");
            const auto names = NamesIn(directory.path.Path());
            EXPECT_EQ(directory.Run(Mode::Update, update_),
                      UndoRefused("tells of a run that was cut off, whose snapshot " +
                                      snapshot.filename().string() + kind,
                                  "; run again once the snapshot or nothing lies there."));
            EXPECT_EQ(NamesIn(directory.path.Path()), names);
            EXPECT_EQ(ReadFile(directory.PayloadPath()), payload);
            fs::remove(snapshot);
        }
        WriteFile(snapshot, bytes);
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        EXPECT_TRUE(directory.Content() == after_);
        EXPECT_THAT(updated_, testing::Contains(directory.Payload()));
        return false;
    });
    EXPECT_TRUE(isTried) << "no kill left an undo after the snapshot had its name";
}

TEST_F(DirectoryFault, AnotherUsersLeftoversInASharedDirectoryAreNamedWithWhoMayRemoveThem) {
    // A create of one user cut off before its payload has its name, which leaves its undo, or its
    // temporaries alone; another user's run is refused before it writes, and the first runs again.
    const auto user = static_cast<uid_t>(100'000 + 3 * getpid());
    const uid_t other = user + 1;
    std::set<bool> left;
    for (int step = 1; step <= kStepsOfTheHostsThread && left.size() < 2; ++step) {
        SCOPED_TRACE(step);
        const Directory directory;
        fs::permissions(directory.path.Path(), fs::perms::all | fs::perms::sticky_bit);
        EXPECT_TRUE(
            IsKilled(directory, Mode::Create, Walking({.parts = 50}), {.countdown = step}, user, user));
        const auto names = NamesIn(directory.path.Path());
        const bool hasUndo = names.contains("output.undo");
        std::set<fs::path> leftovers;
        std::ranges::copy_if(names, std::inserter(leftovers, leftovers.end()), [](const fs::path& name) {
            return name.extension() == ".tmp" || name.string().starts_with("pack-");
        });
        if (fs::exists(directory.PayloadPath()) || leftovers.empty() || !left.insert(hasUndo).second) {
            continue;
        }
        const fs::path named = hasUndo ? fs::path("output.undo") : *leftovers.begin();
        EXPECT_TRUE(RunsAs(other, other, directory, Mode::Create, Walking(kOne),
                           "Output directory cannot be written: " + named.string() +
                               ", which a cut-off run left, is user " + std::to_string(user) +
                               "'s, and only that user, the directory's owner or root may remove it there."));
        EXPECT_EQ(NamesIn(directory.path.Path()), names);
        EXPECT_TRUE(RunsAs(user, user, directory, Mode::Create, Walking({.parts = 50}), ""));
        EXPECT_TRUE(directory.Content() == before_);
    }
    EXPECT_EQ(left.size(), 2U) << "no kill left both kinds of leftovers";
}

/// The names of the packs that a payload's entries name, as their files are named.
std::set<fs::path> NamedPacks(const json& value) {
    std::set<fs::path> named;
    if (value.is_object() && value.contains("revisionId") && value.contains("id")) {
        named.insert(value["id"].get<std::string>() + '.' + value["revisionId"].get<std::string>() + ".bin");
    }
    if (value.is_structured()) {
        for (const json& inner : value) {
            named.merge(NamedPacks(inner));
        }
    }
    return named;
}

TEST_F(DirectoryFault, APackThatNoEntryNamesIsRemovedByTheNextRun) {
    // An update killed once its pack has its name, and then one that changes nothing, and writes no pack.
    bool isLeft = false;
    for (int step = 1; step <= kStepsOfTheHostsThread && !isLeft; ++step) {
        const Directory killed;
        ASSERT_EQ(killed.Run(Mode::Create, Walking({.parts = 50})), "");
        EXPECT_TRUE(IsKilled(killed, Mode::Update, update_, {.countdown = step}));
        const auto names = NamesIn(killed.path.Path());
        isLeft = !fs::exists(killed.path / "output.undo") &&
                 std::ranges::any_of(names,
                                     [](const fs::path& name) { return name.string().ends_with(".v1.bin"); });
        if (!isLeft) {
            continue;
        }
        EXPECT_EQ(killed.Run(Mode::Update, Walking({.parts = 50})), "");
        const std::set<fs::path> named = NamedPacks(killed.Payload());
        for (const fs::path& name : NamesIn(killed.path.Path())) {
            EXPECT_TRUE(!name.string().starts_with("pack-") || named.contains(name)) << name;
        }
        EXPECT_TRUE(killed.Content() == before_);
    }
    EXPECT_TRUE(isLeft) << "no kill left a pack of the update alone";
}

/// Whether every pack that the payload names lies in the directory.
bool HasEveryNamedPack(const Directory& directory, const json& payload) {
    return std::ranges::all_of(NamedPacks(payload),
                               [&](const fs::path& name) { return fs::exists(directory.path / name); });
}

TEST(Directory, APayloadMovedAwayFromItsSnapshotRefusesTheRunAndCostsNoPack) {
    const Directory directory;
    const fs::path aside = directory.path.Path().string() + ".payload";
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 5})), "");
    const std::string first = ReadFile(directory.PayloadPath());
    for (const int revision : {2, 3}) {
        ASSERT_EQ(directory.Run(Mode::Update, Walking({.parts = 5, .revision = revision})), "");
    }
    const json third = directory.Payload();
    ASSERT_TRUE(HasEveryNamedPack(directory, third));

    // Moved away, as to look at it or back it up, or a link that leads nowhere, as to a share not mounted.
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"moved away", [&] { fs::rename(directory.PayloadPath(), aside); }},
        {"a link that leads nowhere",
         [&] {
             fs::rename(directory.PayloadPath(), aside);
             fs::create_symlink(directory.path / "unmounted" / "output.payload.json",
                                directory.PayloadPath());
         }},
    };
    const std::string snapshot = directory.Find("snapshot").filename().string();
    const std::string refusals[] = {
        "Output directory cannot be written: output.payload.json is not there, though " + snapshot +
            " is, which only a run that delivered its payload leaves. The payload and the binaries were not "
            "changed; put the payload back, or write into a directory of its own.",
        "Output directory cannot be written: output.payload.json is a link, which a run neither reads nor "
        "replaces; put the payload itself there.",
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(cases[i].first);
        cases[i].second();
        const auto before = FilesOf(directory);
        for (const Mode mode : {Mode::Update, Mode::Create}) {
            EXPECT_EQ(directory.Run(mode, Walking({.parts = 5, .revision = 4})), refusals[i]);
            EXPECT_TRUE(FilesOf(directory) == before);
        }
        fs::remove(directory.PayloadPath());
        fs::rename(aside, directory.PayloadPath());
        EXPECT_TRUE(HasEveryNamedPack(directory, third));
    }

    // An earlier payload put back: the packs of a later version are named by the payload put away.
    WriteFile(aside, ReadFile(directory.PayloadPath()));
    WriteFile(directory.PayloadPath(), first);
    EXPECT_EQ(directory.Run(Mode::Update, Walking({.parts = 5, .revision = 3})), "");
    for (const fs::path& name : NamedPacks(third)) {
        EXPECT_TRUE(!name.string().ends_with(".v2.bin") || fs::exists(directory.path / name)) << name;
    }
}

TEST(Directory, ALinkAtThePayloadsNameIsRefusedAndNotReadThrough) {
    // In a group's directory, one member puts at the payload's name a link to another's private file.
    const auto owner = static_cast<uid_t>(100'000 + 3 * getpid());
    const Directory directory;
    ASSERT_EQ(chown(directory.path.Path().c_str(), owner, owner), 0);
    fs::permissions(directory.path.Path(), fs::perms::owner_all | fs::perms::group_all | fs::perms::set_gid);
    ASSERT_TRUE(RunsAs(owner, owner, directory, Mode::Create, Walking(kOne), ""));
    const TemporaryDirectory outside;
    fs::permissions(outside.Path(), fs::perms::all & ~fs::perms::others_write & ~fs::perms::group_write);
    const fs::path secret = outside / "private.json";
    constexpr auto kSecret = "[\"the owner's private text\"]";
    WriteFile(secret, kSecret);
    ASSERT_EQ(chown(secret.c_str(), owner, owner), 0);
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(directory.PayloadPath());
    fs::create_symlink(secret, directory.PayloadPath());
    const auto before = FilesOf(directory);

    EXPECT_TRUE(
        RunsAs(owner, owner, directory, Mode::Update, Walking(kTwo),
               "Output directory cannot be written: output.payload.json is a link, which a run neither "
               "reads nor replaces; put the payload itself there."));
    EXPECT_TRUE(FilesOf(directory) == before);
    EXPECT_EQ(ReadFile(secret), kSecret);
    EXPECT_EQ(fs::status(secret).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(Directory, ARunOfManyPacksHoldsAFewDescriptorsWhateverTheirNumber) {
    // Every blob has a pack of its own, and the process may open far fewer files than the run writes packs:
    // a run that gets through, and one that fails once its packs have their names, and removes them all.
    constexpr rlim_t kMostOpenFiles = 64;
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failing" : "getting through");
        const Directory directory{.maximumPackBytes = 2};
        if (fails) {
            fs::create_directories(directory.path / "output.payload.json.tmp" / "taken");
        }
        std::atomic<long> packs = 0;
        afterSync = [&](int descriptor) { packs += NameOf(descriptor).string().starts_with("pack-"); };
        EXPECT_TRUE(PassesInAChild([&] {
            const rlimit limit{kMostOpenFiles, kMostOpenFiles};
            return setrlimit(RLIMIT_NOFILE, &limit) == 0 &&
                   directory.Run(Mode::Create, Walking({.parts = 100})) == (fails ? kNoPayload : "") &&
                   packs > static_cast<long>(kMostOpenFiles);
        }));
        afterSync = nullptr;
        const auto names = NamesIn(directory.path.Path());
        EXPECT_EQ(std::ranges::any_of(
                      names, [](const fs::path& name) { return name.string().starts_with("pack-"); }),
                  !fails);
        if (!fails) {
            EXPECT_TRUE(HasEveryNamedPack(directory, directory.Payload()));
        }
    }
}

TEST_F(DirectoryFault, ATakeBackInARunThatIsThenCancelledLeavesNoUndo) {
    bool isTried = false;
    ForEachKillThatLeavesAnUndo([&](const Directory& directory) {
        if (IsSnapshotThrough(directory)) {
            return true;
        }
        isTried = true;
        EXPECT_EQ(directory.Run(Mode::Update, Cancelling), "");
        EXPECT_FALSE(fs::exists(directory.path / "output.undo"));
        EXPECT_EQ(directory.Run(Mode::Update, update_), "");
        return false;
    });
    EXPECT_TRUE(isTried);
}

TEST(Directory, AFileThatEndsBeforeItsRangeIsAFailureOfReadingIt) {
    // The earlier payload is cut short just as its entries are copied into the next one, and then made whole
    // again for the rest of the run to read.
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking({.parts = 0})), "");
    const std::string payload = ReadFile(directory.PayloadPath());
    EditableKivServiceSettings settings;
    settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
    KivUpdateConsumerOptions options;
    options.SetKivServiceSettings(&settings);
    bool isCut = false;
    beforeCopy = [&](int from) {
        if (!std::exchange(isCut, true)) {
            EXPECT_EQ(truncate(("/proc/self/fd/" + std::to_string(from)).c_str(), 1), 0);
        }
    };
    KivUpdateConsumer consumer(u"", directory.path.Path().u16string(), &options);
    beforeCopy = nullptr;
    WriteFile(directory.PayloadPath(), payload);
    const EventManager events(consumer.TranslationEventListener());
    EXPECT_EQ(ErrorOf([&] { Walking({.parts = 0, .revision = 2})(consumer, events); }), kNoPayload);
    std::vector<std::string> messages;
    for (const ExceptionEvent& event : events.ExceptionEvents()) {
        messages.push_back(event.ExceptionObject()->Message().Value());
    }
    EXPECT_THAT(messages, testing::Contains("output.payload.json: Input/output error"));
}

TEST(Directory, AKilledCreateCanBeRunAgain) {
    const json created = Afresh(kOne);
    for (const bool isCopied : {false, true}) {
        int steps = 0;
        for (bool killed = true; killed; steps += killed ? 1 : 0) {
            SCOPED_TRACE(std::to_string(steps + 1) + (isCopied ? " copied" : ""));
            const Directory directory;
            killed = IsKilled(directory, Mode::Create, Walking(kOne), {.countdown = steps + 1});
            if (isCopied) {
                CopyInPlace(directory);
            }
            // Once its snapshot has its name, the create has got through, and a second is refused.
            const std::set<fs::path> names = NamesIn(directory.path.Path());
            const bool isThrough = std::ranges::any_of(names, [](const fs::path& name) {
                return name.string().starts_with("snapshot") && name.extension() == ".bin";
            });
            EXPECT_EQ(directory.Run(Mode::Create, Walking(kOne)),
                      isThrough ? "Output directory must be empty." : "");
            EXPECT_TRUE(directory.Content() == created);
            EXPECT_EQ(directory.Payload().size(), 1U);
        }
        EXPECT_EQ(steps, kStepsOfTheHostsThread);
    }
}

TEST(Directory, AFailedWriteTellsTheSystemsReasonFromVerbosityOne) {
    using enum KivConsumerLogVerbosityEnum;
    for (const KivConsumerLogVerbosityEnum verbosity : {Off, Summary}) {
        // The first step of a run syncs the snapshot.
        const TemporaryDirectory out;
        EditableKivServiceSettings settings;
        settings.SetLogVerbosity(verbosity);
        KivConsumerOptions options;
        options.SetKivServiceSettings(&settings);
        KivConsumer consumer(u"", out.Path().u16string(), &options);
        const EventManager events(consumer.TranslationEventListener());
        stepFault = {.countdown = 1};
        EXPECT_EQ(ErrorOf([&] { Walking(kOne)(consumer, events); }), kFulfillmentError);
        EXPECT_TRUE(std::exchange(stepFault, {}).fired);
        std::vector<std::string> messages;
        for (const ExceptionEvent& event : events.ExceptionEvents()) {
            messages.push_back(event.ExceptionObject()->Message().Value());
        }
        const bool hasReason = std::ranges::any_of(messages, [](const std::string& message) {
            return message.ends_with(".bin: No space left on device");
        });
        EXPECT_THAT(messages, testing::Contains(kNoBinary));
        EXPECT_EQ(hasReason, verbosity != Off);
    }
}

TEST(Directory, AFileThatCannotBeUsedIsNamedWithTheReason) {
    // A directory removed before the run could open it; a directory at the name of the payload's temporary,
    // which cannot be cleared; a payload that the host's query cannot read through the run's descriptor.
    const auto created = [](const Directory& d) {
        ASSERT_EQ(d.Run(Mode::Create, Walking({.parts = 20})), "");
    };
    const std::tuple<std::function<void(const Directory&)>, Mode, const char*,
                     std::function<std::string(const Directory&)>>
        cases[] = {
            {[](const Directory& d) { fs::remove_all(d.path.Path()); }, Mode::Create, kFulfillmentError,
             [](const Directory&) { return std::string(".bin: The output directory is not there"); }},
            {[&](const Directory& d) {
                 created(d);
                 fs::create_directories(d.path / "output.payload.json.tmp" / "taken");
             },
             Mode::Update, kNoPayload,
             [](const Directory&) { return std::string("output.payload.json.tmp: Directory not empty"); }},
            {[&](const Directory& d) {
                 created(d);
                 duplicateFailure = [](int descriptor) {
                     return NameOf(descriptor) == "output.payload.json" ? EMFILE : 0;
                 };
             },
             Mode::Update, kFulfillmentError,
             [](const Directory& d) {
                 return "Unable to read the file " + d.PayloadPath().string() + ": Too many open files";
             }},
        };
    for (const auto& [prepare, mode, error, reason] : cases) {
        const Directory directory;
        SCOPED_TRACE(reason(directory));
        prepare(directory);
        std::vector<std::string> messages;
        EXPECT_EQ(RunTelling(directory, mode, Walking({.parts = 20, .revision = 2}), messages), error);
        duplicateFailure = nullptr;
        EXPECT_TRUE(std::ranges::any_of(messages, [&](const std::string& message) {
            return message.ends_with(reason(directory));
        })) << testing::PrintToString(messages);
    }
}

TEST(Directory, AStatusThatCannotBeToldIsToldByItsCall) {
    std::atomic<bool> isPast = false;
    const auto isNamed = [](int descriptor, std::string_view name) {
        std::error_code unnamed;
        return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), unnamed).filename() == name;
    };
    // One that was made without a name shows none in /proc.
    fs::path directoryPath;
    const auto IsLockFile = [&](int descriptor) {
        struct stat held {};
        struct stat named {};
        return syscall(SYS_fstat, descriptor, &held) == 0 &&
               stat((directoryPath / "output.lock").c_str(), &named) == 0 && held.st_dev == named.st_dev &&
               held.st_ino == named.st_ino;
    };
    struct Case {
        const char* what;
        std::function<void()> prepare;
        const char* error;
        const char* cause = "";
    };
    const Case cases[] = {
        {"the directory's",
         [&] { statFailure = [](int descriptor) { return IsDirectory(descriptor) ? EIO : 0; }; },
         "Output directory cannot be written: Input/output error"},
        {"the lock file's, as it is taken",
         [] {
             statAtFailure = [](std::string_view name, int /*flags*/) {
                 return name == "output.lock" ? EIO : 0;
             };
         },
         "Output directory cannot be locked: Input/output error"},
        {"the lock file's, while it is held",
         [&] { statFailure = [&](int descriptor) { return isPast && IsLockFile(descriptor) ? EIO : 0; }; },
         kFulfillmentError, ": Input/output error"},
        {"the payload's, once it is read",
         [&] {
             readFailure = [&](int descriptor, off_t /*offset*/) {
                 isPast = isPast || isNamed(descriptor, "output.payload.json");
                 return 0;
             };
             statFailure = [&](int descriptor) {
                 return isPast && isNamed(descriptor, "output.payload.json") ? EIO : 0;
             };
         },
         "Failed to read payload file. (output.payload.json: Input/output error)"},
        {"the payload's, as it is opened",
         [&] {
             statFailure = [&](int descriptor) {
                 return isNamed(descriptor, "output.payload.json") ? EIO : 0;
             };
         },
         "Failed to read payload file. (output.payload.json: Input/output error)"},
        {"the payload's open",
         [] {
             openAtFailure = [](std::string_view name, int flags) {
                 return name == "output.payload.json" && (flags & O_CREAT) == 0 ? EIO : 0;
             };
         },
         "Failed to read payload file. (output.payload.json: Input/output error)"},
        {"a write's, which took nothing",
         [] {
             writesNothing = [](int descriptor) {
                 std::error_code unnamed;
                 return fs::read_symlink("/proc/self/fd/" + std::to_string(descriptor), unnamed)
                     .filename()
                     .string()
                     .starts_with("snapshot-");
             };
         },
         kFulfillmentError, ": Input/output error"},
    };
    for (const Case& status : cases) {
        SCOPED_TRACE(status.what);
        const Directory directory;
        directoryPath = directory.path.Path();
        ASSERT_EQ(directory.Run(Mode::Create, Walking(kOne)), "");
        const auto before = FilesOf(directory);
        isPast = false;
        status.prepare();
        std::vector<std::string> messages;
        const std::string error = RunTelling(
            directory, Mode::Update,
            [&](IConsumer& consumer, const EventManager& events) {
                isPast = true;
                Walking(kTwo)(consumer, events);
            },
            messages);
        statFailure = nullptr;
        statAtFailure = nullptr;
        readFailure = nullptr;
        writesNothing = nullptr;
        openAtFailure = nullptr;
        EXPECT_EQ(error, status.error);
        EXPECT_TRUE(
            std::string_view(status.cause).empty() ||
            std::ranges::any_of(messages,
                                [&](const std::string& message) { return message.ends_with(status.cause); }))
            << testing::PrintToString(messages);
        // A lock file that lies there unlocked is as good as none, and a run that cannot tell whether it
        // holds the directory leaves its temporaries for the next.
        std::map<fs::path, std::string> after = FilesOf(directory);
        std::erase_if(after, [](const auto& file) {
            return file.first == "output.lock" || file.first.extension() == ".tmp";
        });
        EXPECT_TRUE(after == before);
    }
}

TEST(Directory, ASecondEndProcessWritesNothingMore) {
    const Directory directory;
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        Walking({.parts = 0})(consumer, events);
        const auto before = FilesOf(directory);
        consumer.EndProcess();
        EXPECT_TRUE(FilesOf(directory) == before);
        ASSERT_EQ(events.Workdata().size(), 2U);
        EXPECT_EQ(events.Workdata()[1].ConsumerName(), "KivConsumer");
    };
    EXPECT_EQ(directory.Run(Mode::Create, host), "");
}

}  // namespace
}  // namespace kivtest
