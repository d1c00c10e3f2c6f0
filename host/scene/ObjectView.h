#pragma once

#include <memory>

#include "host/api/Consumer.h"
#include "host/scene/Design.h"

namespace Vorn::Scene {

/// The extension data that an object carries on one walk.
struct Extensions {
    bool isModified = false;
    bool isGeometricSetChild = false;
    bool hasExternalId = false;
};

/// An object of a design behind the interface of its kind. It must not outlive the object.
class ObjectView {
public:
    /// Throws `GeneralException` for an `Auxiliary` whose type has a content of its own, or is none.
    static std::unique_ptr<ObjectView> Of(const Object& object, Extensions extensions = {});

    virtual ~ObjectView() = default;
    /// Calls the consumer's overload for the kind.
    virtual IConsumer::ConsumptionReturnTypeEnum HandTo(IConsumer& consumer) = 0;
    virtual const IObject& AsObject() const = 0;
};

}  // namespace Vorn::Scene
