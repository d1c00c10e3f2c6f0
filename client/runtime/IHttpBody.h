#pragma once

#include <iosfwd>

namespace norvane::kiv::client::model {

/// The body of a request.
class IHttpBody {
public:
    virtual ~IHttpBody() = default;

    /// Writes the bytes that go on the wire. A failure to write shows in the state of `stream` alone.
    virtual void writeTo(std::ostream& stream) = 0;
};

}  // namespace norvane::kiv::client::model
