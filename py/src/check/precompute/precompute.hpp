// The per-validator tables that let a check skip repeated work: the fast
// path's tables of records and unions (check/fast/tables.hpp), the compiled
// form of each constraint pattern, and the plans that load follows. Built
// once from the schema graph on the first check, never changed afterwards,
// holding no Python object.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/fast/constraint_pattern.hpp"
#include "check/fast/tables.hpp"
#include "check/json/load_guide.hpp"
#include "kestrum/cells.hpp"
#include "kestrum/same_text.hpp"
#include "kestrum/schema.hpp"
#include "pyref.hpp"

namespace kestrum::py {

// The fast path's tables (check/fast/tables.hpp), the compiled patterns and
// the plans of load (check/json/load_guide.hpp).
struct Precompute : FastTables {
    RegexCache regexes;
    LoadPlans load_plans;
    // Whether a walk of the root over values built from JSON can run code of
    // the user's (NeverCalls, settle.hpp). When it cannot, a walk over a
    // parsed document may be repeated without anyone seeing it.
    bool json_walk_runs_user_code = false;
};

// The tables of a schema: the root, then each definition in index order.
// Reads only exact ints and strs of the pool (dropping their conversion
// errors) and calls no user code; may throw std::bad_alloc.
Precompute build_precompute(const std::vector<PyRef>& pool, const std::vector<SchemaNode>& definitions,
                            const SchemaNode& root);

// Tables with no entry, for walks over nodes outside any validator's tree.
const Precompute& empty_precompute() noexcept;

}  // namespace kestrum::py
