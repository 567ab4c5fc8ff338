/*
 * Rewrites every Dict that has at least one field, throughout a schema tree, to be open or closed.
 * Each public function starts the same recursive rewrite, through map_children and the map_*
 * helpers, from a different kind of value.
 */
#include "kestrum/openness.hpp"

#include "kestrum/rebuild.hpp"

namespace kestrum {

namespace {

struct Opener {
    bool open;

    SchemaNode operator()(const SchemaNode& n) const {
        const auto* d = n.get_if<node::Dict>();
        // A Dict without fields, like any other node, keeps its own shape, and only its children
        // are rewritten.
        if (!d || d->fields.empty())
            return map_children(n, *this);
        // A record: its old pairs are dropped, not rewritten.
        node::Dict out{map_fields(d->fields, *this), {}};
        // An open record gets exactly one pair, Anything to Anything; a closed one gets none.
        if (open)
            out.pairs.push_back(Pair{node::Anything{}, node::Anything{}});
        return out;
    }
};

}  // namespace

SchemaNode set_openness(const SchemaNode& n, bool open) { return Opener{open}(n); }

SequenceItem set_openness_item(const SequenceItem& it, bool open) { return map_item(it, Opener{open}); }

std::vector<SchemaNode> set_openness_members(const std::vector<SchemaNode>& members, bool open) {
    return map_members(members, Opener{open});
}

std::vector<Field> set_openness_fields(const std::vector<Field>& fields, bool open) {
    return map_fields(fields, Opener{open});
}

std::vector<Pair> set_openness_pairs(const std::vector<Pair>& pairs, bool open) {
    return map_pairs(pairs, Opener{open});
}

}  // namespace kestrum
