#include "consumer/Files.h"

#include <cstdio>
#include <fstream>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace Vorn {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32

std::FILE* OpenForWriting(const fs::path& path) {
    return _wfopen(path.c_str(), L"wb");
}

bool SyncFile(std::FILE* file) {
    return _commit(_fileno(file)) == 0;
}

void SyncDirectory(const fs::path& /*directory*/) {}

#else

std::FILE* OpenForWriting(const fs::path& path) {
    return std::fopen(path.c_str(), "wb");
}

bool SyncFile(std::FILE* file) {
    return fsync(fileno(file)) == 0;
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

// The temporary's name is fixed, so that the next run takes over what a killed one has left.
StagedFile::StagedFile(fs::path target)
    : target_(std::move(target)), temporary_(fs::path(target_) += ".tmp") {}

StagedFile::~StagedFile() {
    std::error_code ignored;
    fs::remove(temporary_, ignored);
}

bool StagedFile::Write(std::string_view bytes) {
    std::FILE* file = OpenForWriting(temporary_);
    if (!file) {
        return false;
    }
    const bool isWritten = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                           std::fflush(file) == 0 && SyncFile(file);
    return std::fclose(file) == 0 && isWritten;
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
