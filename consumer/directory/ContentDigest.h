#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "host/kiv_util/Sha1.h"

namespace Vorn {

/// Tells one content of a file from another by its length and the SHA-1 digest of its bytes. It is no guard
/// against a writer who means harm (who could replace the file anyway), only a test of whether two
/// contents are the same: unlike a file's identity, it survives a copy, a backup restored and a file
/// system that comes back under another device number.
struct ContentDigest {
    static constexpr std::size_t kDigestBytes = Sha1::kBytes;

    std::uint64_t size = 0;
    Sha1::Digest digest{};

    friend bool operator==(const ContentDigest&, const ContentDigest&) = default;
};

/// Takes bytes in pieces, one after the other, and tells their `ContentDigest`. One thread at a time.
class ContentDigester {
public:
    /// Throws `GeneralException` where the system cannot make the digest (`Sha1`).
    ContentDigester() = default;

    void Add(std::string_view bytes);
    /// Of all that was added; this takes no more.
    ContentDigest Finish();

private:
    Sha1 sha1_;
    std::uint64_t size_ = 0;
};

/// Of the bytes at once.
ContentDigest DigestOf(std::string_view bytes);

}  // namespace Vorn
