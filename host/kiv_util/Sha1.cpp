#include "host/kiv_util/Sha1.h"

#include <algorithm>
#include <type_traits>

#ifdef _WIN32
#include <boost/uuid/detail/sha1.hpp>
#else
#include <openssl/evp.h>
#endif

#include "host/api/Exceptions.h"

namespace Vorn {
namespace {

[[noreturn]] void Unavailable() {
    throw GeneralException("SHA-1 is not available.");
}

}  // namespace

#ifdef _WIN32

struct Sha1::State {
    boost::uuids::detail::sha1 sha1;
};

Sha1::Sha1() : state_(std::make_unique<State>()) {}

void Sha1::Add(std::string_view bytes) {
    state_->sha1.process_bytes(bytes.data(), bytes.size());
}

// Boost has told the digest as five words of 32 bits, big-endian, and from 1.86 on as its 20 bytes.
Sha1::Digest Sha1::Finish() {
    boost::uuids::detail::sha1::digest_type parts;
    state_->sha1.get_digest(parts);
    state_->sha1.reset();
    using Part = std::remove_extent_t<decltype(parts)>;
    constexpr std::size_t kPartBytes = sizeof(Part);
    static_assert(sizeof(parts) == kBytes && (kPartBytes == 1 || kPartBytes == 4));
    Digest digest{};
    for (std::size_t i = 0; i < kBytes; ++i) {
        const auto part = static_cast<std::uint32_t>(parts[i / kPartBytes]);
        digest[i] = static_cast<unsigned char>(part >> (8 * (kPartBytes - 1 - i % kPartBytes)));
    }
    return digest;
}

#else

// OpenSSL's SHA-1 takes the bytes at the speed of the processor's own instructions, where it has them. The
// digest is fetched once, as OpenSSL 3 would have it.
struct Sha1::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};

    void Start() {
        static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> sha1(
            EVP_MD_fetch(nullptr, "SHA1", nullptr), EVP_MD_free);
        if (!sha1 || !context || !EVP_DigestInit_ex2(context.get(), sha1.get(), nullptr)) {
            Unavailable();
        }
    }
};

Sha1::Sha1() : state_(std::make_unique<State>()) {
    state_->Start();
}

void Sha1::Add(std::string_view bytes) {
    if (!EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size())) {
        Unavailable();
    }
}

Sha1::Digest Sha1::Finish() {
    Digest digest{};
    if (!EVP_DigestFinal_ex(state_->context.get(), digest.data(), nullptr)) {
        Unavailable();
    }
    state_->Start();
    return digest;
}

#endif

Sha1::~Sha1() = default;

Sha1::Digest Sha1::Of(std::initializer_list<std::string_view> pieces) {
    thread_local Sha1 sha1;
    for (const std::string_view piece : pieces) {
        sha1.Add(piece);
    }
    return sha1.Finish();
}

}  // namespace Vorn
