// The validation walk: whether a value is a member of the set that a schema
// node denotes and, in the collecting modes, the records of why it is not.
// One recursive operation over the node kinds; unions, records and
// constraints have units of their own.
#pragma once

#include <atomic>

#include "check/walk/walk_context.hpp"

namespace kestrum::py {

// Membership of input in node. The path comes back as it was given; records
// are only appended, and only outside MembershipOnly. Never raises: user
// exceptions are folded, and a fatal one reaches the driver through the slot.
bool walk(const SchemaNode& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);

// One element of a list or tuple at index, walked under an Index segment.
bool walk_item(const TupleShape& shape, std::uint64_t index, InputValue item, Path& path, const WalkContext& ctx,
               Errors& errors);

// Whether every item of a list is settled by the element's type test or
// literal index (a list[int] or list[str] field, say), with no walk and no
// user code. False does not make the list a non-member: the walk decides.
bool list_settled_by_type(const node::Sequence& node, PyObject* list, const WalkContext& ctx) noexcept;

// The quick answer for a record whose keys settle (RecordKeys::settles):
// true when every item is a declared field whose value the type tests accept
// (a list item by item, a nested record the same way) and every required
// field is there. False when it is not a member or when anything needs more
// than a type test: the record rule then decides. Runs no user code, so the
// items it read can be read again unseen.
bool record_settled(const node::Dict& node, const RecordKeys& keys, PyObject* obj, const WalkContext& ctx);
// The record rule for a value that record_settled did not settle.
bool walk_unsettled_record(const node::Dict& node, PyObject* obj, Path& path, const WalkContext& ctx,
                           Errors& errors);
// The keys of a record whose keys settle, from the check's tables; else null.
inline const RecordKeys* settling_keys(const node::Dict& node, const WalkContext& ctx) noexcept {
    if (node.fields.empty())
        return nullptr;
    const RecordKeys* keys = ctx.record_keys->find(address_key(&node.fields));
    return keys && keys->settles ? keys : nullptr;
}

// The units the walk hands kinds to.
bool walk_union(const node::Union& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);
bool walk_record(const node::Dict& node, InputValue input, Path& path, const WalkContext& ctx, Errors& errors);
bool check_constraint(const Constraint& constraint, PyObject* value, const Path& path, const WalkContext& ctx,
                      Errors& errors);

// The literal index of a union (1 member, 0 not a member, 2 undecided), and
// the index of a node when it is an indexed union (else null).
int literal_fast_path(const LiteralIndex& index, InputValue input) noexcept;
const LiteralIndex* literal_index_of(const SchemaNode* node, const WalkContext& ctx) noexcept;

// A str's hash as the interpreter caches it in the object (a dict key always has
// it), read in place; computed only when absent.
inline Py_hash_t known_str_hash(PyObject* s) noexcept {
    Py_hash_t& slot = reinterpret_cast<PyASCIIObject*>(s)->hash;
#ifdef Py_GIL_DISABLED
    Py_hash_t h = std::atomic_ref<Py_hash_t>(slot).load(std::memory_order_relaxed);
#else
    Py_hash_t h = slot;
#endif
    return h != -1 ? h : str_data_hash(s);
}

// Whether obj is accepted by a scalar node by its type alone; false also for
// every node that needs more than the type, so a caller falls back to walk.
inline bool scalar_accepts(const SchemaNode& node, PyObject* obj) noexcept {
    switch (node.kind()) {
        case NodeKind::Anything:
        case NodeKind::Any:
            return true;
        case NodeKind::NoneType:
            return obj == Py_None;
        case NodeKind::Bool:
            return Py_IS_TYPE(obj, &PyBool_Type);
        case NodeKind::Int:
            return PyLong_Check(obj);
        case NodeKind::Float:
            return PyFloat_Check(obj);
        case NodeKind::Str:
            return PyUnicode_Check(obj);
        case NodeKind::Bytes:
            return PyBytes_Check(obj);
        case NodeKind::Union: {
            // A small union of scalars (an optional field, `int | str`) is settled by its
            // members' type tests; a wide one is left to its literal index.
            const auto& members = node.get_if<node::Union>()->members;
            if (members.size() > SCALAR_UNION_LIMIT)
                return false;
            for (const SchemaNode& m : members)
                if (m.kind() != NodeKind::Union && scalar_accepts(m, obj))
                    return true;
            return false;
        }
        default:
            return false;
    }
}

// Whether a JSON value's kind alone puts it in the set of a scalar kind.
inline bool json_scalar_accepts(NodeKind kind, const JsonValue& v) noexcept {
    JsonKind k = v.kind();
    switch (kind) {
        case NodeKind::NoneType:
            return k == JsonKind::Null;
        case NodeKind::Bool:
            return k == JsonKind::Bool;
        case NodeKind::Int:
            return k == JsonKind::Bool || k == JsonKind::Int || k == JsonKind::BigInt;
        case NodeKind::Float:
            return k == JsonKind::Float;
        case NodeKind::Str:
            return k == JsonKind::Str;
        default:
            return false;
    }
}

// As scalar_accepts, for a JSON value: true only where its kind settles it.
inline bool json_type_accepts(const SchemaNode& node, const JsonValue& v) noexcept {
    switch (node.kind()) {
        case NodeKind::Anything:
        case NodeKind::Any:
            return true;
        case NodeKind::NoneType:
        case NodeKind::Bool:
        case NodeKind::Int:
        case NodeKind::Float:
        case NodeKind::Str:
            return json_scalar_accepts(node.kind(), v);
        case NodeKind::Union: {
            const auto& members = node.get_if<node::Union>()->members;
            if (members.size() > SCALAR_UNION_LIMIT)
                return false;
            for (const SchemaNode& m : members)
                if (m.kind() != NodeKind::Union && json_type_accepts(m, v))
                    return true;
            return false;
        }
        default:
            return false;
    }
}

}  // namespace kestrum::py
