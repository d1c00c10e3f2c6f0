#include "consumer/Files.h"

#include <fstream>

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <cerrno>

#include <unistd.h>
#endif

namespace Vorn {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

/// Fails on a name that exists, a link included, and follows nothing.
int CreateNewFile(const fs::path& path) {
    return _wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                  _S_IREAD | _S_IWRITE);
}

/// How many of the first bytes it wrote, or a negative number.
long long WriteSome(int descriptor, std::string_view bytes) {
    constexpr std::size_t kLargestWrite = std::size_t{1} << 30;
    return _write(descriptor, bytes.data(),
                  static_cast<unsigned>(bytes.size() < kLargestWrite ? bytes.size() : kLargestWrite));
}

bool SyncFile(int descriptor) {
    return _commit(descriptor) == 0;
}

bool CloseFile(int descriptor) {
    return _close(descriptor) == 0;
}

void SyncDirectory(const fs::path& /*directory*/) {}

#else

/// Fails on a name that exists, a link included, and follows nothing.
int CreateNewFile(const fs::path& path) {
    return open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

/// How many of the first bytes it wrote, or a negative number.
long long WriteSome(int descriptor, std::string_view bytes) {
    ssize_t written = 0;
    do {
        written = write(descriptor, bytes.data(), bytes.size());
    } while (written < 0 && errno == EINTR);
    return written;
}

bool SyncFile(int descriptor) {
    return fsync(descriptor) == 0;
}

bool CloseFile(int descriptor) {
    return close(descriptor) == 0;
}

/// Keeps renames in their order across a power cut. Not every file system can do it, so a failure is passed
/// over.
void SyncDirectory(const fs::path& directory) {
    if (const int descriptor = open(directory.c_str(), O_RDONLY | O_CLOEXEC); descriptor >= 0) {
        fsync(descriptor);
        close(descriptor);
    }
}

#endif

bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
        const long long written = WriteSome(descriptor, bytes);
        if (written <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

std::optional<std::string> ReadWholeFile(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (!std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return bytes;
}

// The temporary's name is fixed, so that the next run clears away what a killed one has left.
StagedFile::StagedFile(fs::path target)
    : target_(std::move(target)), temporary_(fs::path(target_) += ".tmp") {}

StagedFile::~StagedFile() {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

bool StagedFile::Write(std::string_view bytes) {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
    const int descriptor = CreateNewFile(temporary_);
    if (descriptor < 0) {
        return false;
    }
    const bool isWritten = WriteAll(descriptor, bytes) && SyncFile(descriptor);
    return CloseFile(descriptor) && isWritten;
}

bool StagedFile::Commit() {
    std::error_code error;
    fs::rename(temporary_, target_, error);
    SyncDirectory(target_.parent_path());
    return !error;
}

bool ReplaceWholeFile(const fs::path& path, std::string_view bytes) {
    StagedFile file(path);
    return file.Write(bytes) && file.Commit();
}

}  // namespace Vorn
