#include "host/api/Properties.h"

#include <set>

namespace Vorn {

std::vector<const Property*> PropertyDatabase::Expand(const IdSet& ids) const {
    std::vector<const Property*> expanded;
    std::set<const Property*> seen;
    const auto add = [&](const IdSet& more) {
        for (const UTF8String& id : more) {
            if (const Property* property = Find(id); property && seen.insert(property).second) {
                expanded.push_back(property);
            }
        }
    };

    add(ids);
    for (std::size_t next = 0; next < expanded.size();) {
        if (const auto* set = dynamic_cast<const PropertySet*>(expanded[next++]); set && set->Values()) {
            add(*set->Values());
        }
    }
    return expanded;
}

}  // namespace Vorn
