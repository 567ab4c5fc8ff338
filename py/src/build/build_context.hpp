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

    // What has been built so far, held against the node limit while the
    // compilation runs: an annotation that names one object twice at every
    // level expands exponentially, and building it all before the assembly
    // measures it would exhaust memory. A compilation that makes no validator
    // is not limited.
    bool limited = true;
    // Nodes that stay in the schema whatever comes next: the grafted
    // definitions, and a schema that the compilation continues.
    std::uint64_t settled_nodes = 0;
    // Nodes of the finished pieces still waiting for the node that encloses them.
    std::uint64_t open_nodes = 0;
    // The deepest of the pieces finished and the definitions grafted.
    std::uint64_t built_depth = 0;
};

// Takes the piece that a build_schema call starting with open_before open
// nodes has just finished into the measures of what is built; false with the
// limit's ValueError set when the nodes built now pass the node limit.
bool take_piece(BuildContext& ctx, std::uint64_t open_before, const SchemaNode& piece,
                const std::vector<SchemaNode>& definitions);

// Makes ctx, which continues the schema of root and definitions, a limited
// compilation that counts that schema as built.
void continue_within_limits(BuildContext& ctx, const SchemaNode& root, const std::vector<SchemaNode>& definitions);

// The pool index of obj, appending it (by identity, never by equality) when new.
Index intern_constant(BuildContext& ctx, PyObject* obj);

// A context that continues an existing pool, every index keeping its meaning.
// It is not limited: continue_within_limits makes it so where the compilation
// ends in a validator.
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
// Nothing, with the node limit's ValueError set, when the copy would take the
// nodes built past that limit: then nothing is copied.
std::optional<SchemaNode> graft(BuildContext& ctx, std::vector<SchemaNode>& definitions, PyObject* validator);

}  // namespace kestrum::py
