/*
 * Visits one object and gathers the ids of the styles it uses into two sets, one for the object
 * itself and one for its elements or patches. CollectObjectStyles makes a fresh collector, lets
 * the object pick the Visit overload through Accept, and reads the result afterwards. The sets
 * sort the ids and drop repeats.
 */
#include "consumer/StyleCollector.h"

#include <set>

namespace Vorn {

namespace Local {

class StyleCollector : public ObjectVisitor {
public:
    using ObjectVisitor::Visit;
    void Visit(const IAssembly& assembly) override { Add(direct_, assembly.StyleIds()); }
    void Visit(const IPart& part) override { Add(direct_, part.StyleIds()); }
    void Visit(const IInstance& instance) override { Add(direct_, instance.StyleIds()); }
    void Visit(const IPoint& point) override { Add(direct_, point.StyleIds()); }
    void Visit(const IBrep& body) override { AddWithElements(body, body.Topology()); }
    void Visit(const ICurve& curve) override { AddWithElements(curve, curve.Topology()); }

    void Visit(const IPolygonMesh& mesh) override {
        Add(direct_, mesh.StyleIds());
        // Patch styles count only when the mesh specifies them; ids shared by several patches
        // merge in the set.
        if (IdSetSet patches; mesh.PatchStyleIds(patches) == IsValueSpecifiedEnum::Specified) {
            for (const IdSet& ids : patches) {
                Add(indirect_, ids);
            }
        }
    }

    std::vector<ObjectStyle> Styles() const {
        std::vector<ObjectStyle> styles;
        styles.reserve(direct_.size() + indirect_.size());
        for (const UTF8String& id : direct_) {
            styles.push_back({id, StyleKind::Direct});
        }
        for (const UTF8String& id : indirect_) {
            // A style used both ways counts as direct: with direct {a, b} and indirect {b, c}, the
            // result is a, b, c, with only c indirect.
            if (!direct_.contains(id)) {
                styles.push_back({id, StyleKind::Indirect});
            }
        }
        return styles;
    }

private:
    static void Add(std::set<UTF8String>& set, const IdSet& ids) { set.insert(ids.begin(), ids.end()); }

    void AddWithElements(const IGeometry& geometry, const ITopology* topology) {
        Add(direct_, geometry.StyleIds());
        if (topology) {
            Add(indirect_, topology->ElementStyleIds());
        }
    }

    std::set<UTF8String> direct_;
    std::set<UTF8String> indirect_;
};

}  // namespace Local

std::vector<ObjectStyle> CollectObjectStyles(const IObject& object) {
    Local::StyleCollector collector;
    object.Accept(collector);
    return collector.Styles();
}

}  // namespace Vorn
