#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <cpprest/streams.h>

namespace norvane::kiv::client::api {

/// Turns the compressed body of an answer back into its plain bytes. It knows the encoding "gzip", spelt
/// exactly so, and decodes the first gzip member only.
///
/// Both operations throw `std::runtime_error` for another encoding, and for a body that is damaged or cut
/// off.
class ApiResponseWorker {
public:
    static constexpr utility::char_t kGzip[] = _XPLATSTR("gzip");

    /// `contentEncoding` is the value of the answer's Content-Encoding header.
    explicit ApiResponseWorker(const utility::string_t& contentEncoding)
        : contentEncoding_(contentEncoding) {}
    virtual ~ApiResponseWorker() = default;

    /// Blocks until `body` has been read to its end. The reading needs the task pool, so a continuation that
    /// waited here could starve it: continuations use `decompressBytes`.
    std::string decompress(Concurrency::streams::istream body) const;
    std::string decompressBytes(std::span<const uint8_t> body) const;

private:
    void requireGzip() const;

    utility::string_t contentEncoding_;
};

}  // namespace norvane::kiv::client::api
