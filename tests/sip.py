"""A reference SipHash-1-3 (keys 0) and the byte stream of a validator's hash,
so that tests can tell from hash(v) exactly which schema nodes v holds."""

import struct

MASK = (1 << 64) - 1

# Kind numbers of the schema nodes, in their declared order.
KINDS = {
    name: i
    for i, name in enumerate(
        "Anything Any Nothing NoneType Bool Int Float Str Bytes Literal Sequence Set FrozenSet Dict Union "
        "Intersection Complement Instance Object Constrained Ref Placeholder".split()
    )
}


def _rotl(x, b):
    return ((x << b) | (x >> (64 - b))) & MASK


def siphash13(data: bytes) -> int:
    v0, v1, v2, v3 = 0x736F6D6570736575, 0x646F72616E646F6D, 0x6C7967656E657261, 0x7465646279746573

    def rnd():
        nonlocal v0, v1, v2, v3
        v0 = (v0 + v1) & MASK; v1 = _rotl(v1, 13); v1 ^= v0; v0 = _rotl(v0, 32)
        v2 = (v2 + v3) & MASK; v3 = _rotl(v3, 16); v3 ^= v2
        v0 = (v0 + v3) & MASK; v3 = _rotl(v3, 21); v3 ^= v0
        v2 = (v2 + v1) & MASK; v1 = _rotl(v1, 17); v1 ^= v2; v2 = _rotl(v2, 32)

    full = len(data) // 8 * 8
    for i in range(0, full, 8):
        m = int.from_bytes(data[i:i + 8], "little")
        v3 ^= m
        rnd()
        v0 ^= m
    b = ((len(data) & 0xFF) << 56) | int.from_bytes(data[full:], "little")
    v3 ^= b
    rnd()
    v0 ^= b
    v2 ^= 0xFF
    for _ in range(3):
        rnd()
    return v0 ^ v1 ^ v2 ^ v3


def u64(x):
    return struct.pack("<Q", x)


def leaf(kind, index=None):
    """The stream of one leaf node, with its pool index for Literal and Instance."""
    return u64(KINDS[kind]) + (b"" if index is None else u64(index))


def validator_hash(root: bytes, definitions=()) -> int:
    """hash() of a validator whose root and definitions stream as given."""
    data = root + u64(len(definitions)) + b"".join(definitions)
    h = siphash13(data)
    h = h - (1 << 64) if h >= 1 << 63 else h
    return -2 if h == -1 else h
