// The docstrings of the Validator class and of its methods. Each begins with
// its text signature, a "--" line and a blank line, from which Python takes
// __text_signature__.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>

namespace kestrum::py::docs {

// The texts of several string literals one after the other, with one NUL at
// the end: two docstrings share a paragraph without a macro.
template <std::size_t... N>
consteval std::array<char, (N + ...) - sizeof...(N) + 1> join(const char (&... parts)[N]) {
    // The size drops the NUL that each literal ends with and adds one for the closing NUL. The {}
    // value-initialises the array, so that last slot is already NUL, since no copy reaches it. For
    // parts "ab\n" (4 chars with its NUL) and "cd" (3), the array holds 4 + 3 - 2 + 1 = 6 chars:
    // "ab\ncd" and one NUL.
    std::array<char, (N + ...) - sizeof...(N) + 1> out{};
    // at is where the next part starts. The fold copies each part without its NUL, left to right,
    // and advances at by the same N - 1, so after the last part at is the size less one: the index
    // of the closing NUL.
    std::size_t at = 0;
    ((std::copy_n(parts, N - 1, out.begin() + at), at += N - 1), ...);
    // Returned by value, so a caller must keep the array in a variable of static storage before
    // taking data(), as the *_TEXT constants below do.
    return out;
}

// Python keeps the line before "--" as __text_signature__ and strips it, the "--" line and the
// blank line from __doc__. A slip in these markers leaves the signature inside the visible
// docstring.
inline constexpr const char* VALIDATOR =
    "Validator(schema)\n--\n\n"
    "A compiled, immutable schema validator.\n"
    "\n"
    "Build one by calling `Validator(schema)`, or with a combinator such as\n"
    "`union`, `intersection`, or `recursive`. Then check values with `validate`,\n"
    "`is_valid`, or `ensure`, and JSON documents with `validate_json` or\n"
    "`is_valid_json`.\n"
    "\n"
    "Validation is a membership test against the set the schema denotes: the value\n"
    "is never copied or coerced. A validator never changes after it is built and\n"
    "is safe to share across threads. Its `repr` is the annotation that produces\n"
    "it, and it can be copied with `copy.copy`/`copy.deepcopy`.";

// "$self" marks the bound receiver, which inspect.signature leaves out for the method; the bare
// "*" shows fail_fast as keyword-only.
inline constexpr const char* VALIDATE =
    "validate($self, obj, *, fail_fast=False)\n--\n\n"
    "Validate `obj`, raising `ValidationError` if it is not a member of the\n"
    "schema's set. Check-only: `obj` is never copied or coerced.\n"
    "\n"
    "Args:\n"
    "    obj: The value to check. It is only read, never copied or coerced.\n"
    "    fail_fast: Stop at the first failure instead of collecting every\n"
    "        independent failure into the error.\n"
    "\n"
    "Returns:\n"
    "    None when `obj` is a member.\n"
    "\n"
    "Raises:\n"
    "    ValidationError: `obj` is not a member; its `errors` lists each failure\n"
    "        with a code and a path.";

// The signature has no fail_fast. The text says the check builds no error and returns once
// membership is decided, so the flag would have nothing to shorten.
inline constexpr const char* IS_VALID =
    "is_valid($self, obj)\n--\n\n"
    "Whether `obj` is a member of the schema's set.\n"
    "\n"
    "The check builds no error and returns as soon as membership is decided. An\n"
    "ordinary exception raised by a comparison during the check is read as a\n"
    "non-member. Only a fatal interpreter signal raised by such a comparison (for\n"
    "example a `KeyboardInterrupt` during a long check) propagates, as\n"
    "`BaseException`, instead of being read as a non-member.\n"
    "\n"
    "Returns:\n"
    "    True or False.";

// Only obj is named, so ensure, unlike validate, shows no fail_fast.
inline constexpr const char* ENSURE =
    "ensure($self, obj)\n--\n\n"
    "Validate `obj` and return it unchanged.\n"
    "\n"
    "Validation is a membership test, not a coercion, so the result is exactly the\n"
    "input object. `ensure` exists so that code that wants the checked value back\n"
    "reads distinctly from `is_valid`.\n"
    "\n"
    "Returns:\n"
    "    `obj` itself.\n"
    "\n"
    "Raises:\n"
    "    ValidationError: `obj` is not a member.";

// What validate_json and load say alike of their arguments and exceptions.
inline constexpr char JSON_ARGS[] =
    "Args:\n"
    "    data: The document, as `str` or `bytes`.\n"
    "    fail_fast: As for `validate`.\n"
    "\n";
// A char array rather than a const char* pointer, like JSON_ARGS. join takes each part as a
// reference to an array to learn its size N, which a pointer would not carry.
inline constexpr char JSON_RAISES[] =
    "Raises:\n"
    "    ValidationError: The document is malformed or undecodable JSON (code\n"
    "        `json_invalid`), or its value is not a member.\n"
    "    TypeError: `data` is neither `str` nor `bytes`.";

// The four parts are the method's own head, the shared Args, its Returns and the shared Raises.
// join adds no separator, so each part but the last must end with the blank line that parts it
// from the next.
inline constexpr auto VALIDATE_JSON_TEXT = join(
    "validate_json($self, data, *, fail_fast=False)\n--\n\n"
    "Validate a JSON document, parsed natively rather than by Python code.\n"
    "\n"
    "The parsed value runs the same validation walk as a native object, so the\n"
    "decision and the errors are those of `validate` on the parsed object.\n"
    "\n",
    JSON_ARGS,
    "Returns:\n"
    "    None when the document parses and is a member.\n"
    "\n",
    JSON_RAISES);
// The pointer aims into VALIDATE_JSON_TEXT, an inline constexpr variable of static storage. The
// text stays valid for the whole program and is one object in every unit that includes this
// header.
inline constexpr const char* VALIDATE_JSON = VALIDATE_JSON_TEXT.data();

// Laid out like VALIDATE_JSON_TEXT, with only the head and Returns differing, so the Args and
// Raises of the two methods cannot drift apart.
inline constexpr auto LOAD_TEXT = join(
    "load($self, data, *, fail_fast=False)\n--\n\n"
    "Validate a JSON document and return the parsed value.\n"
    "\n"
    "Behaves as `validate_json`, except that the parsed Python object is returned\n"
    "instead of discarded, so a caller that needs the data does not parse it\n"
    "again. The parsing is native, and the parsed value goes through the same walk,\n"
    "with the decision and the errors of `validate`.\n"
    "\n",
    JSON_ARGS,
    "Returns:\n"
    "    The parsed object, once it is confirmed a member.\n"
    "\n",
    JSON_RAISES);
// Its text ends at JSON_RAISES, with the single NUL that join puts after it.
inline constexpr const char* LOAD = LOAD_TEXT.data();

// Written in full rather than joined: it takes no fail_fast and lists no Raises, so neither
// JSON_ARGS nor JSON_RAISES fits it.
inline constexpr const char* IS_VALID_JSON =
    "is_valid_json($self, data)\n--\n\n"
    "Whether a JSON document parses and is a member of the schema's set.\n"
    "\n"
    "Malformed or undecodable JSON, and input that is neither `str` nor `bytes`,\n"
    "is simply not a member and gives False, while `validate_json` and `load`\n"
    "report the same undecodable input as a `json_invalid` error. The document is\n"
    "validated in place against the parsed value, with no intermediate Python\n"
    "objects for the structure it walks. Only a fatal interpreter signal raised\n"
    "by a membership comparison propagates, as `BaseException`.\n"
    "\n"
    "Returns:\n"
    "    True or False.";

// The em dash reaches Python as the bytes of the compiler's execution character set, and Python
// reads docstrings as UTF-8.
inline constexpr const char* IS_EMPTY =
    "is_empty($self)\n--\n\n"
    "Whether the schema is unsatisfiable — provably empty, so `is_valid`\n"
    "returns `False` for every value.\n"
    "\n"
    "The decision is sound: True only when no value can belong to the schema (an\n"
    "unsatisfiable intersection, a fixed sequence with an impossible position, a\n"
    "record with an impossible required field, a refinement whose bounds cannot\n"
    "hold together, such as a lower bound above an upper bound or a minimum\n"
    "length above a maximum, or a recursive schema with no base case), never True\n"
    "for a satisfiable schema, and False for forms it cannot decide. A fixed work\n"
    "budget bounds the decision, so on a deeply nested adversarial schema False\n"
    "can mean \"not proven empty within the bound\".\n"
    "\n"
    "Returns:\n"
    "    True or False.";

// What is_subtype_of and is_equivalent say alike of their argument and answer.
inline constexpr char OTHER_ARGS_RETURNS[] =
    "Args:\n"
    "    other: Any schema spec, or a compiled validator.\n"
    "\n"
    "Returns:\n"
    "    True or False.";

// OTHER_ARGS_RETURNS closes both this text and IS_EQUIVALENT_TEXT and ends with no newline. Its
// Returns line is therefore the last, and any part added after it would need its own leading blank
// line.
inline constexpr auto IS_SUBTYPE_OF_TEXT = join(
    "is_subtype_of($self, other)\n--\n\n"
    "Whether every value of this schema is also a value of `other` — set\n"
    "inclusion, the subtyping relation.\n"
    "\n"
    "The decision is sound: True only when the inclusion provably holds (`bool`\n"
    "is a subtype of `int`, `list[bool]` of `list[int]`, a recursive schema of a\n"
    "wider one, a class of a base class). It answers False for the forms it cannot\n"
    "decide, such as an alternation of sequence shapes or a leaf relation that\n"
    "cannot be settled. The same work budget as `is_empty` bounds it.\n"
    "\n",
    OTHER_ARGS_RETURNS);
// Points into IS_SUBTYPE_OF_TEXT, which therefore has to be declared first.
inline constexpr const char* IS_SUBTYPE_OF = IS_SUBTYPE_OF_TEXT.data();

// Shares OTHER_ARGS_RETURNS with IS_SUBTYPE_OF_TEXT, since both take one `other` and answer a
// bool.
inline constexpr auto IS_EQUIVALENT_TEXT = join(
    "is_equivalent($self, other)\n--\n\n"
    "Whether this schema and `other` denote the same set — mutual inclusion.\n"
    "\n"
    "Sound like `is_subtype_of`: True only when the two are provably equivalent\n"
    "whatever their syntax (`bool | int` is equivalent to `int`). The same work\n"
    "budget bounds it.\n"
    "\n",
    OTHER_ARGS_RETURNS);
// As with IS_SUBTYPE_OF, the pointer lives as long as the namespace-scope array behind it.
inline constexpr const char* IS_EQUIVALENT = IS_EQUIVALENT_TEXT.data();

// Only $self is named, matching the METH_NOARGS entry for __copy__ in the method table.
inline constexpr const char* COPY =
    "__copy__($self)\n--\n\n"
    "Return an equivalent validator. The validator is immutable, so the copy\n"
    "shares the pooled constants, classes, and predicates rather than\n"
    "duplicating them.";

// copy.deepcopy calls __deepcopy__ with its memo dict as the one positional argument, so the
// signature names _memo although it goes unused.
inline constexpr const char* DEEPCOPY =
    "__deepcopy__($self, _memo)\n--\n\n"
    "Deep-copy to an equivalent validator. Since the validator is immutable,\n"
    "this shares the pool like `__copy__`; the memo is unused.";

// Registered METH_NOARGS like close and simplify, so the signature lists only $self.
inline constexpr const char* OPEN =
    "open($self)\n--\n\n"
    "Open every record in the schema: undeclared keys are admitted throughout.\n"
    "\n"
    "Returns a new validator; this one is unchanged.\n"
    "\n"
    "Returns:\n"
    "    A validator whose every record admits keys beyond those declared.";

// Mirrors OPEN's layout so the two read as a pair. Each returns a new validator and leaves this
// one as it was.
inline constexpr const char* CLOSE =
    "close($self)\n--\n\n"
    "Close every record in the schema: only declared keys are admitted\n"
    "throughout. The inverse of `open`.\n"
    "\n"
    "Returns a new validator; this one is unchanged.\n"
    "\n"
    "Returns:\n"
    "    A validator whose every record admits only its declared keys.";

// The only no-argument method whose docstring has a Raises section. The ValueError comes from the
// size bound that negation-normal form can pass, not from any argument.
inline constexpr const char* SIMPLIFY =
    "simplify($self)\n--\n\n"
    "An equivalent validator reduced by the lattice laws.\n"
    "\n"
    "The result admits exactly the same values in a simpler form: unions and\n"
    "intersections flattened and deduplicated, identities applied, complements\n"
    "in negation-normal form. Returns a new validator; this one is unchanged.\n"
    "\n"
    "Returns:\n"
    "    An equivalent validator.\n"
    "\n"
    "Raises:\n"
    "    ValueError: Negation-normal form expands the schema past the size bound\n"
    "        (distributing a complement over a wide union can grow the node\n"
    "        count).";

}  // namespace kestrum::py::docs
