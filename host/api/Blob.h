#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Vorn {

/// A buffer of bytes that owns them.
class Blob {
public:
    Blob() = default;
    /// Copies the bytes.
    Blob(std::size_t size, const void* bytes)
        : bytes_(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + size) {}
    explicit Blob(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::size_t Size() const { return bytes_.size(); }
    const std::uint8_t* Buffer() const { return bytes_.data(); }

private:
    std::vector<std::uint8_t> bytes_;
};

}  // namespace Vorn
