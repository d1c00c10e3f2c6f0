#pragma once

namespace Vorn {

/// Makes one visitor of a `std::variant` out of a lambda for each alternative.
template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};

template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

}  // namespace Vorn
