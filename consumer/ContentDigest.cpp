/*
 * Computes the SHA-1 and the length of content that arrives in pieces. The state behind the
 * digester is Boost's on Windows and OpenSSL's elsewhere, and both give the same bytes. Pieces are
 * added in order, then Finish is called once, since it closes the hash.
 */
#include "consumer/ContentDigest.h"

#ifdef _WIN32
#include <boost/uuid/detail/sha1.hpp>
#else
#include <openssl/evp.h>
#endif

#include "workflow/Fail.h"

namespace Vorn {
namespace {

constexpr auto kNoDigest = "Cannot tell a file's content: SHA-1 is not available.";

}  // namespace

#ifdef _WIN32

struct ContentDigester::State {
    boost::uuids::detail::sha1 sha1;
};

ContentDigester::ContentDigester() : state_(std::make_unique<State>()) {}

void ContentDigester::Add(std::string_view bytes) {
    state_->sha1.process_bytes(bytes.data(), bytes.size());
    size_ += bytes.size();
}

ContentDigest ContentDigester::Finish() {
    boost::uuids::detail::sha1::digest_type words;
    state_->sha1.get_digest(words);
    ContentDigest content{size_, {}};
    for (std::size_t i = 0; i < content.digest.size(); ++i) {
        // Takes each word's highest byte first, the order in which SHA-1 is written: byte 5 is
        // words[1] shifted right by 16.
        content.digest[i] = static_cast<unsigned char>(words[i / 4] >> (24 - 8 * (i % 4)));
    }
    return content;
}

#else

// OpenSSL's SHA-1 takes the bytes at the speed of the processor's own instructions, where it has them.
struct ContentDigester::State {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

ContentDigester::ContentDigester() : state_(std::make_unique<State>()) {
    // OpenSSL can refuse SHA-1 at run time, depending on its configuration, so this is checked
    // before any bytes are taken.
    if (!state_->context || !EVP_DigestInit_ex2(state_->context.get(), EVP_sha1(), nullptr)) {
        Fail(kNoDigest);
    }
}

void ContentDigester::Add(std::string_view bytes) {
    if (!EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size())) {
        Fail(kNoDigest);
    }
    size_ += bytes.size();
}

ContentDigest ContentDigester::Finish() {
    ContentDigest content{size_, {}};
    // No length is asked for, as SHA-1 always yields 20 bytes.
    if (!EVP_DigestFinal_ex(state_->context.get(), content.digest.data(), nullptr)) {
        Fail(kNoDigest);
    }
    return content;
}

#endif

// Defined here because State is complete only in this place.
ContentDigester::~ContentDigester() = default;

ContentDigest DigestOf(std::string_view bytes) {
    ContentDigester digester;
    digester.Add(bytes);
    return digester.Finish();
}

}  // namespace Vorn
