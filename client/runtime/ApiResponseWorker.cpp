/*
 * Inflates a gzip body into a string held in memory. Both entry points check the encoding before
 * touching any data; the stream version then gathers the whole body and hands its bytes to the
 * other, which runs zlib over them chunk by chunk.
 */
#include "client/runtime/ApiResponseWorker.h"

#include <memory>
#include <stdexcept>
#include <vector>

#include <cpprest/containerstream.h>

#define ZLIB_CONST
#include <zlib.h>

namespace norvane::kiv::client::api {
namespace {

/// The largest window, plus zlib's flag for "a gzip wrapper and no other".
constexpr int kGzipWindowBits = MAX_WBITS + 16;
constexpr uInt kOutputChunkBytes = 512 * 1024;

}  // namespace

std::string ApiResponseWorker::decompress(Concurrency::streams::istream body) const {
    requireGzip();
    Concurrency::streams::container_buffer<std::vector<uint8_t>> compressed;
    body.read_to_end(compressed).get();
    return decompressBytes(compressed.collection());
}

std::string ApiResponseWorker::decompressBytes(std::span<const uint8_t> body) const {
    requireGzip();

    // zlib reads the allocator fields during initialisation, and the zeros here select its own
    // allocator.
    z_stream stream{};
    stream.next_in = body.data();
    stream.avail_in = static_cast<uInt>(body.size());
    if (inflateInit2(&stream, kGzipWindowBits) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    // Set up only once initialisation has succeeded, it frees zlib's state on every way out, a
    // throwing append included.
    const std::unique_ptr<z_stream, decltype(&inflateEnd)> ender(&stream, inflateEnd);

    const auto chunk = std::make_unique_for_overwrite<char[]>(kOutputChunkBytes);
    std::string plain;
    int status = Z_OK;
    // A body that is cut off ends the loop too: without input `inflate` makes no progress and
    // returns an error.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk.get());
        stream.avail_out = kOutputChunkBytes;
        status = inflate(&stream, Z_NO_FLUSH);
        plain.append(chunk.get(), kOutputChunkBytes - stream.avail_out);
    }
    if (status != Z_STREAM_END) {
        throw std::runtime_error("inflate failed");
    }
    return plain;
}

void ApiResponseWorker::requireGzip() const {
    if (contentEncoding_ != kGzip) {
        throw std::runtime_error("unsupported decompress data type.");
    }
}

}  // namespace norvane::kiv::client::api
