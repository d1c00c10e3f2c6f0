#pragma once

#include <filesystem>
#include <functional>

#include <sys/resource.h>
#include <sys/types.h>

// Runs a part of a test in a process of its own, so that it may change what the whole process is: its user,
// its limits, or its life.

namespace kivtest {

/// Runs `body` in a child process, which is killed when it has not ended within a minute (a test failure):
/// true when `body` returned true.
bool PassesInAChild(const std::function<bool()>& body);

/// Takes on the rights of `user` in `group` alone, for good: true when it could.
bool BecomeUser(uid_t user, gid_t group);

/// As `PassesInAChild`, as a user of the child's own, with no right to pass over limits, who owns `owned`
/// and what it holds and may have no more than `tasks` processes and threads running, the child included.
bool PassesAsAUserOfItsOwn(rlim_t tasks, const std::filesystem::path& owned,
                           const std::function<bool()>& body);

}  // namespace kivtest
