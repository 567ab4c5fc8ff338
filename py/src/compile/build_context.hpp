// The state of one compilation: the constants pool that the schema's nodes
// index, interned by identity, and the grafting of a Validator met inside an
// annotation or given as an operand, with its constants and definitions
// renumbered into the compilation under way.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "assembly/validator_object.hpp"
#include "kestrum/metrics.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

struct AddressHash {
    std::size_t operator()(std::uintptr_t a) const noexcept {
        // Objects are aligned, so the low bits carry nothing; mix the rest.
        std::uint64_t x = static_cast<std::uint64_t>(a);
        x ^= x >> 33;
        x *= 0xff51afd7ed558ccdULL;
        x ^= x >> 33;
        return static_cast<std::size_t>(x);
    }
};

struct BuildContext {
    std::vector<PyRef> pool;
    // Object address to pool index. The pool keeps every key's object alive,
    // so no address here can be taken over by another object meanwhile.
    std::unordered_map<std::uintptr_t, Index, AddressHash> pool_index;
    // The typing module, imported by the compilation's first annotation.
    PyRef typing;

    // What has been built so far is held to a bound while the compilation
    // runs: an annotation that names one object twice at every level expands
    // exponentially, and building it all before measuring it would exhaust
    // memory. A compilation that ends in a validator is held to the
    // expansion bound, well past the node limit, so that the limits judge
    // every schema that merely breaks them whole. A schema compiled only to
    // be asked about may pass the node limit (a question still answers for
    // it) but not the work budget, as no question could look at more nodes
    // than that. A context continuing a pool has no bound until it is given one.
    enum class Bound : std::uint8_t { Expansion, WorkBudget, None };
    Bound bound = Bound::Expansion;
    // Set when the work budget stopped a compilation.
    bool past_budget = false;
    // Nodes that stay in the schema whatever comes next: the grafted
    // definitions, and a schema that the compilation continues.
    std::uint64_t settled_nodes = 0;
    // Nodes of the finished pieces still waiting for the node that encloses them.
    std::uint64_t open_nodes = 0;
    // Those pieces, with their measures, so that the piece that encloses them
    // is measured without walking them again.
    std::vector<MeasuredPiece> pieces;
    // The deepest of the pieces finished and the definitions grafted.
    std::uint64_t built_depth = 0;
};

// Where a build_schema call starts in the measures of what is built.
struct PieceStart {
    std::uint64_t open_nodes;
    std::size_t pieces;
};

inline PieceStart piece_start(const BuildContext& ctx) noexcept { return {ctx.open_nodes, ctx.pieces.size()}; }

// Takes the piece that a build_schema call starting at start has just finished
// into the measures of what is built; false with the ValueError of the limits
// set when the nodes built now pass ctx's bound. The pieces finished within
// the call are parts of this one: every builder keeps each piece it asked for.
bool take_piece(BuildContext& ctx, PieceStart start, const SchemaNode& piece,
                const std::vector<SchemaNode>& definitions);

// Holds ctx, which continues the schema of root and definitions, to the
// expansion bound, counting that schema as built.
void continue_within_limits(BuildContext& ctx, const SchemaNode& root, const std::vector<SchemaNode>& definitions);

// Holds ctx, a compilation of a schema beside definitions (which count as
// built) only to be asked about, to the work budget.
void limit_beside(BuildContext& ctx, const std::vector<SchemaNode>& definitions);

// The pool index of obj, appending it (by identity, never by equality) when new.
Index intern_constant(BuildContext& ctx, PyObject* obj);

// A context that continues an existing pool, every index keeping its meaning.
// It has no bound: continue_within_limits or limit_beside gives it one.
BuildContext context_from_pool(std::vector<PyRef> pool);

// The remap table of a graft: entry i is the current index of pool[i].
std::vector<Index> intern_all(BuildContext& ctx, const std::vector<PyRef>& pool);

// Appends an imported copy of each grafted definition, in order.
void import_nodes(std::vector<SchemaNode>& definitions, const std::vector<SchemaNode>& grafted,
                  const std::vector<Index>& remap, std::uint64_t offset);

// obj itself when it is a Validator, else null (no exception set).
PyObject* downcast_validator(PyObject* obj) noexcept;

// The node that stands for validator's root in the compilation under way; its
// constants are interned into ctx and its definitions appended to definitions.
// Nothing, with a limit's ValueError set, when the copy would take the nodes
// built past ctx's bound: then nothing is copied.
std::optional<SchemaNode> graft(BuildContext& ctx, std::vector<SchemaNode>& definitions, PyObject* validator);

// The payload of a finished compilation over root, within the limits; the
// context gives up its pool. Its identity map goes first: no validator keeps it.
std::optional<ValidatorPayload> finish_compilation(SchemaNode root, BuildContext& ctx,
                                                   std::vector<SchemaNode> definitions);

}  // namespace kestrum::py
