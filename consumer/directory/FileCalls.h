#pragma once

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <system_error>

#include "consumer/directory/Files.h"

// The calls on open files that each system makes in its own way, beneath `Files.h`: `FilesPosix.cpp` and
// `FilesWindows.cpp` make them, with the members of the classes that differ between the two and the state
// that a held directory keeps (`OutputDirectory::Hold`), and `Files.cpp` builds on them what both share.

namespace Vorn::FileCalls {

// Made for each system

/// How many of the first bytes it wrote, or a negative number.
long long WriteSome(int descriptor, std::string_view bytes);
bool SyncFile(int descriptor);
bool CloseFile(int descriptor);
/// A second descriptor of what the first has open, or a negative number.
int Duplicate(int descriptor);
/// A stream that reads what the descriptor has open, and closes it; null where it cannot be made.
std::FILE* StreamOf(int descriptor);
/// A mapping that keeps what the descriptor has open for as long as it lasts, once the descriptor is closed;
/// null where the system makes none.
void* KeepMapped(int descriptor);
void ReleaseMapped(void* mapping);
/// Copies the range into `to`; `from` has the range's file open.
bool CopyRange(int to, const StagedFile::Range& range, int from);

// Made once, in `Files.cpp`

/// Gives the reason to a caller that asked for one, through the pointer that it passed.
inline void GiveReason(std::error_code* failure, const std::error_code& reason) {
    if (failure) {
        *failure = reason;
    }
}

/// The reason that the system gave for the call that has just failed.
std::error_code SystemError();
bool WriteAll(int descriptor, std::string_view bytes);
/// Copies bytes of a file through a buffer, from `done` on.
bool CopyThroughBuffer(int to, const StagedFile::Range& range, std::uint64_t done);

}  // namespace Vorn::FileCalls
