#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string_view>

#include "host/api/Export.h"

namespace Vorn {

/// The SHA-1 digest of bytes that come in pieces, one after the other. One thread at a time; after `Finish`
/// it takes the bytes of a new digest. Throws `GeneralException` "SHA-1 is not available." where the system
/// cannot make one.
class VORN_KIV_UTIL_API Sha1 {
public:
    static constexpr std::size_t kBytes = 20;
    using Digest = std::array<unsigned char, kBytes>;

    Sha1();
    Sha1(const Sha1&) = delete;
    Sha1& operator=(const Sha1&) = delete;
    ~Sha1();

    void Add(std::string_view bytes);
    Digest Finish();

    /// Of the pieces at once, on a digest that each thread keeps: for callers of many short texts.
    static Digest Of(std::initializer_list<std::string_view> pieces);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace Vorn
