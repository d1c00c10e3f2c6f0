/*
 * Forks a child for a test body and reports through its exit status whether the body passed, if
 * need be after the child has taken on a user and a task limit of its own.
 */
#include "tests/support/Child.h"

#include <chrono>
#include <csignal>
#include <thread>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivtest {

bool PassesInAChild(const std::function<bool()>& body) {
    const pid_t child = fork();
    if (child == 0) {
        // Leaves without the exit handlers and buffered output inherited from the parent.
        _exit(body() ? 0 : 1);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    pid_t ended = 0;
    while ((ended = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended == 0) {
        kill(child, SIGKILL);
        // Collects the killed child, which would stay a zombie otherwise.
        waitpid(child, &status, 0);
        ADD_FAILURE() << "still running after a minute";
        return false;
    }
    return ended == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool BecomeUser(uid_t user, gid_t group) {
    // The user must change last, since without root's rights the groups can no longer be set.
    return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(user) == 0;
}

bool PassesAsAUserOfItsOwn(rlim_t tasks, const std::filesystem::path& owned,
                           const std::function<bool()>& body) {
    return PassesInAChild([&] {
        // A user that no other process has, so that the count of its tasks is the child's alone.
        const uid_t user = 100'000 + static_cast<uid_t>(getpid());
        // Ownership must change while the child still has the right to do so.
        if (!owned.empty()) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(owned)) {
                if (chown(entry.path().c_str(), user, user) != 0) {
                    return false;
                }
            }
        }
        const rlimit limit{tasks, tasks};
        return (owned.empty() || chown(owned.c_str(), user, user) == 0) && BecomeUser(user, user) &&
               setrlimit(RLIMIT_NPROC, &limit) == 0 && body();
    });
}

}  // namespace kivtest
