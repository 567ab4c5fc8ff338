"""Byte streams of composite schema nodes as hash(v) reads them, beside the
leaves of sip.py, so that a test can name the exact tree a schema compiles to."""

from sip import KINDS, leaf, u64

ITEM_TAGS = {name: i for i, name in enumerate("Empty One Concat Alt Star".split())}
CONSTRAINT_TAGS = {
    name: i for i, name in enumerate("Ge Gt Le Lt MinLen MaxLen MultipleOf Predicate Regex".split())
}

# Leaves, by the name of their kind.
ANYTHING, ANY, NOTHING, NONE = leaf("Anything"), leaf("Any"), leaf("Nothing"), leaf("NoneType")
BOOL, INT, FLOAT, STR, BYTES = leaf("Bool"), leaf("Int"), leaf("Float"), leaf("Str"), leaf("Bytes")


def literal(index):
    return leaf("Literal", index)


def instance(index):
    return leaf("Instance", index)


# Sequence items.
def one(node):
    return u64(ITEM_TAGS["One"]) + node


def concat(*items):
    return u64(ITEM_TAGS["Concat"]) + u64(len(items)) + b"".join(items)


def star(item):
    return u64(ITEM_TAGS["Star"]) + item


def repeat(node):
    return star(one(node))


def fixed(*nodes):
    return concat(*(one(n) for n in nodes))


# Containers.
def sequence(item, is_tuple):
    return u64(KINDS["Sequence"]) + u64(1 if is_tuple else 0) + item


def list_of(item):
    return sequence(item, False)


def tuple_of(item):
    return sequence(item, True)


def set_of(node):
    return u64(KINDS["Set"]) + node


def frozenset_of(node):
    return u64(KINDS["FrozenSet"]) + node


def _fields(fields):
    out = u64(len(fields))
    for name, node, required in fields:
        out += name.encode() + b"\xff" + node + (b"\x01" if required else b"\x00")
    return out


def record(fields=(), pairs=()):
    """A Dict node: fields as (name, node, required), pairs as (key, value)."""
    return u64(KINDS["Dict"]) + _fields(fields) + u64(len(pairs)) + b"".join(k + v for k, v in pairs)


def union(*members):
    return u64(KINDS["Union"]) + u64(len(members)) + b"".join(members)


def obj(cls_index, attributes):
    """An Object node: the class's pool index and (name, node) attributes, all required."""
    return u64(KINDS["Object"]) + u64(cls_index) + _fields([(n, node, True) for n, node in attributes])


# Constraints.
def constrained(base, *constraints):
    return u64(KINDS["Constrained"]) + base + u64(len(constraints)) + b"".join(constraints)


def bound(tag, index):
    """Ge, Gt, Le, Lt, MultipleOf or Predicate with its pool index."""
    return u64(CONSTRAINT_TAGS[tag]) + u64(index)


def length(tag, n):
    """MinLen or MaxLen."""
    return u64(CONSTRAINT_TAGS[tag]) + u64(n)


def regex(pattern):
    return u64(CONSTRAINT_TAGS["Regex"]) + pattern.encode() + b"\xff"
