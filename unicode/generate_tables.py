#!/usr/bin/env python3
"""Writes the Unicode tables that patterns and the quoted form of texts share, as one
C++ source, from one release of the Unicode Character Database (Debian's unicode-data).

Usage: generate_tables.py UCD_DIR OUTPUT.cpp
       generate_tables.py --check UCD_DIR TABLES.cpp

The tables are generated once and committed (src/tables.cpp), so that a build needs
no database and every build follows the same release. --check regenerates them and
exits 1 when they differ from TABLES.cpp; it exits 77 (skipped) when UCD_DIR holds
no database, or one of another release than the committed tables.

Every class is a sorted list of disjoint inclusive code point ranges, surrogates
excluded (a pattern can neither name nor match them). Names are stored in the
loose form that patterns are matched against, so the lookup is a plain search.
"""

import os
import re
import sys

MAX_CP = 0x10FFFF
SURROGATES = (0xD800, 0xDFFF)


def loose(name):
    """Loose matching of property names and values: case, blanks, '_' and '-'
    do not count, nor a leading "is"; non-ASCII characters are dropped."""
    b = name.encode("utf-8")
    starts_with_is = len(b) >= 2 and b[:2].lower() == b"is"
    if starts_with_is:
        b = b[2:]
    out = bytearray()
    for c in b:
        if c in b" _-":
            continue
        if 0x41 <= c <= 0x5A:
            out.append(c + 32)
        elif c <= 0x7F:
            out.append(c)
    # "isc" (ISO_Comment) must not turn into the alias "c" of the category Other.
    if starts_with_is and bytes(out) == b"c":
        out = bytearray(b"isc")
    return out.decode("ascii")


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def parse_cps(field):
    if ".." in field:
        lo, hi = field.split("..")
        return int(lo, 16), int(hi, 16)
    cp = int(field, 16)
    return cp, cp


def to_ranges(cps):
    """Sorted disjoint ranges from an iterable of (lo, hi) pairs."""
    ranges = []
    for lo, hi in sorted(cps):
        if ranges and lo <= ranges[-1][1] + 1:
            if hi > ranges[-1][1]:
                ranges[-1][1] = hi
        else:
            ranges.append([lo, hi])
    out = []
    slo, shi = SURROGATES
    for lo, hi in ranges:
        if hi < slo or lo > shi:
            out.append((lo, hi))
            continue
        if lo < slo:
            out.append((lo, slo - 1))
        if hi > shi:
            out.append((shi + 1, hi))
    return out


def complement(ranges):
    out = []
    nxt = 0
    for lo, hi in ranges:
        if lo > nxt:
            out.append((nxt, lo - 1))
        nxt = hi + 1
    if nxt <= MAX_CP:
        out.append((nxt, MAX_CP))
    return to_ranges(out)


def by_value(path, value_field=1):
    """Map value -> list of (lo, hi) from a UCD property file."""
    table = {}
    for fields in data_lines(path):
        table.setdefault(fields[value_field], []).append(parse_cps(fields[0]))
    return table


def value_aliases(ucd, prop):
    """List of (aliases, canonical long name, comment) of one property."""
    out = []
    with open(os.path.join(ucd, "PropertyValueAliases.txt"), encoding="utf-8") as f:
        for line in f:
            body, _, comment = line.partition("#")
            fields = [x.strip() for x in body.split(";")]
            if len(fields) < 3 or fields[0] != prop:
                continue
            names = [x for x in fields[1:] if x]
            out.append((names, fields[2], comment.strip()))
    return out


def general_categories(ucd):
    cats = {}
    with open(os.path.join(ucd, "UnicodeData.txt"), encoding="utf-8") as f:
        first = None
        for line in f:
            fields = line.split(";")
            cp = int(fields[0], 16)
            gc = fields[2]
            if fields[1].endswith(", First>"):
                first = cp
                continue
            lo = first if fields[1].endswith(", Last>") else cp
            first = None
            cats.setdefault(gc, []).append((lo, cp))
    assigned = to_ranges([r for rs in cats.values() for r in rs] + [SURROGATES])
    cats["Cn"] = complement(assigned)
    short_to_long = {}
    groups = {}
    for names, long_name, comment in value_aliases(ucd, "gc"):
        short_to_long[names[0]] = long_name
        if comment:
            groups[names[0]] = [m.strip() for m in comment.split("|")]
    tables = {}
    for short, long_name in short_to_long.items():
        members = groups.get(short, [short])
        tables[long_name] = to_ranges([r for m in members for r in cats.get(m, [])])
    tables["Any"] = to_ranges([(0, MAX_CP)])
    tables["Assigned"] = complement(cats["Cn"])
    tables["ASCII"] = [(0, 0x7F)]
    return tables


def scripts(ucd):
    long_of = {}
    for names, long_name, _ in value_aliases(ucd, "sc"):
        long_of[names[0]] = long_name
    raw = by_value(os.path.join(ucd, "Scripts.txt"))
    sc = {name: to_ranges(raw.get(name, [])) for name in long_of.values()}
    # Code points that no script lists have the script Unknown.
    sc["Unknown"] = complement(to_ranges([r for rs in sc.values() for r in rs]))
    # Script_Extensions: the listed scripts, or else the character's own script.
    listed = {}
    for fields in data_lines(os.path.join(ucd, "ScriptExtensions.txt")):
        lo, hi = parse_cps(fields[0])
        for short in fields[1].split():
            listed.setdefault(long_of[short], []).append((lo, hi))
    overridden = to_ranges([r for rs in listed.values() for r in rs])
    scx = {}
    for name, ranges in sc.items():
        kept = intersect(ranges, complement(overridden))
        scx[name] = to_ranges(kept + listed.get(name, []))
    return sc, scx


def intersect(a, b):
    out = []
    i = j = 0
    while i < len(a) and j < len(b):
        lo = max(a[i][0], b[j][0])
        hi = min(a[i][1], b[j][1])
        if lo <= hi:
            out.append((lo, hi))
        if a[i][1] < b[j][1]:
            i += 1
        else:
            j += 1
    return out


# Binary properties kept from files that also hold deprecated or enumerated ones.
SELECTED_BINARY = {
    os.path.join("extracted", "DerivedBinaryProperties.txt"): {"Bidi_Mirrored"},
    "DerivedNormalizationProps.txt": {"Changes_When_NFKC_Casefolded"},
}


def binary_properties(ucd):
    props = {}
    paths = ["PropList.txt", "DerivedCoreProperties.txt", os.path.join("emoji", "emoji-data.txt")]
    for path in paths + list(SELECTED_BINARY):
        for fields in data_lines(os.path.join(ucd, path)):
            if len(fields) != 2:
                continue  # enumerated properties such as InCB
            if path in SELECTED_BINARY and fields[1] not in SELECTED_BINARY[path]:
                continue
            props.setdefault(fields[1], []).append(parse_cps(fields[0]))
    return {name: to_ranges(rs) for name, rs in props.items()}


def ages(ucd):
    raw = by_value(os.path.join(ucd, "DerivedAge.txt"))
    out = []
    for names, long_name, _ in value_aliases(ucd, "age"):
        if long_name == "Unassigned":
            continue
        out.append((long_name, to_ranges(raw.get(names[0], []))))
    return out


def break_property(ucd, file_name, prop):
    raw = by_value(os.path.join(ucd, "auxiliary", file_name))
    tables = {}
    for names, long_name, _ in value_aliases(ucd, prop):
        if long_name == "Other":
            continue
        tables[long_name] = to_ranges(raw.get(long_name, []) + raw.get(names[0], []))
    return tables


def case_orbits(ucd):
    """Classes of characters equal under simple case folding, with at least two members."""
    target = {}
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        if fields[1] in ("C", "S"):
            target[int(fields[0], 16)] = int(fields[2], 16)
    classes = {}
    for cp, folded in target.items():
        classes.setdefault(folded, {folded}).add(cp)
    return sorted(sorted(members) for members in classes.values())


class Writer:
    def __init__(self):
        self.ranges = []
        self.out = []

    def add(self, ranges):
        start = len(self.ranges)
        self.ranges.extend(ranges)
        return start, len(ranges)

    def named_tables(self, cpp_name, tables):
        """tables: list of (name, ranges), kept in the given order."""
        rows = []
        for name, ranges in tables:
            start, count = self.add(ranges)
            rows.append(f'    {{"{name}", {start}, {count}}},')
        self.out.append(f"const NamedClass {cpp_name}[] = {{\n" + "\n".join(rows) + "\n};")
        self.out.append(
            f"std::span<const NamedClass> {cpp_name.lower()}() {{ return {cpp_name}; }}")

    def aliases(self, cpp_name, pairs):
        """pairs: (alias, canonical); stored sorted by the loose alias."""
        table = {}
        for alias, canonical in pairs:
            table.setdefault(loose(alias), canonical)
        rows = [f'    {{"{a}", "{c}"}},' for a, c in sorted(table.items())]
        self.out.append(f"const Alias {cpp_name}[] = {{\n" + "\n".join(rows) + "\n};")
        self.out.append(f"std::span<const Alias> {cpp_name.lower()}() {{ return {cpp_name}; }}")


def database_version(ucd):
    """The release of the database in ucd, or None when there is none."""
    try:
        with open(os.path.join(ucd, "ReadMe.txt"), encoding="utf-8", errors="replace") as f:
            version = re.search(r"Version (\d+\.\d+\.\d+)", f.read())
    except OSError:
        return None
    return version.group(1) if version else None


def committed_version(tables):
    with open(tables, encoding="utf-8") as f:
        version = re.search(r'UNICODE_VERSION = "([^"]+)"', f.read())
    return version.group(1) if version else None


def main():
    if sys.argv[1] == "--check":
        ucd, tables = sys.argv[2], sys.argv[3]
        have, want = database_version(ucd), committed_version(tables)
        if have != want:
            print(f"no Unicode {want} database in {ucd} (found {have}): tables not checked")
            sys.exit(77)
        with open(tables, encoding="utf-8") as f:
            if f.read() != generate(ucd):
                print(f"{tables} differs from what the Unicode {have} database gives: regenerate it")
                sys.exit(1)
        return
    ucd, output = sys.argv[1], sys.argv[2]
    text = generate(ucd)
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, output)


def generate(ucd):
    w = Writer()

    gc = general_categories(ucd)
    sc, scx = scripts(ucd)
    binary = binary_properties(ucd)
    gcb = break_property(ucd, "GraphemeBreakProperty.txt", "GCB")
    sb = break_property(ucd, "SentenceBreakProperty.txt", "SB")
    wb = break_property(ucd, "WordBreakProperty.txt", "WB")

    w.named_tables("GENERAL_CATEGORY", sorted(gc.items()))
    w.named_tables("SCRIPT", sorted(sc.items()))
    w.named_tables("SCRIPT_EXTENSIONS", sorted(scx.items()))
    w.named_tables("BINARY_PROPERTY", sorted(binary.items()))
    w.named_tables("AGE", ages(ucd))  # oldest first: a query takes a prefix
    w.named_tables("GRAPHEME_CLUSTER_BREAK", sorted(gcb.items()))
    w.named_tables("SENTENCE_BREAK", sorted(sb.items()))
    w.named_tables("WORD_BREAK", sorted(wb.items()))

    word = to_ranges(binary["Alphabetic"] + gc["Mark"] + gc["Decimal_Number"]
                     + gc["Connector_Punctuation"] + binary["Join_Control"])
    w.named_tables("PERL_CLASS", [("digit", gc["Decimal_Number"]), ("space", binary["White_Space"]),
                                  ("word", word)])
    w.named_tables("IDENTIFIER_CLASS", [
        ("first", binary["Alphabetic"]),
        ("rest", to_ranges(binary["Alphabetic"] + gc["Number"])),
    ])

    props = []
    with open(os.path.join(ucd, "PropertyAliases.txt"), encoding="utf-8") as f:
        for line in f:
            fields = [x.strip() for x in line.split("#", 1)[0].split(";")]
            if len(fields) >= 2:
                props.extend((name, fields[1]) for name in fields if name)
    w.aliases("PROPERTY_NAME", props)
    for cpp_name, prop in (("GENERAL_CATEGORY_VALUE", "gc"), ("SCRIPT_VALUE", "sc"), ("AGE_VALUE", "age"),
                           ("GRAPHEME_CLUSTER_BREAK_VALUE", "GCB"), ("SENTENCE_BREAK_VALUE", "SB"),
                           ("WORD_BREAK_VALUE", "WB")):
        pairs = []
        for names, long_name, _ in value_aliases(ucd, prop):
            pairs.extend((name, long_name) for name in names)
        w.aliases(cpp_name, pairs)

    orbits = case_orbits(ucd)
    members = []
    index = []
    for orbit in orbits:
        start = len(members)
        members.extend(orbit)
        for cp in orbit:
            index.append((cp, start, len(orbit)))
    index.sort()
    fold_rows = ",\n".join(f"    {{0x{cp:X}, {start}, {n}}}" for cp, start, n in index)
    w.out.append("const char32_t CASE_ORBIT_MEMBERS[] = {\n" + wrap(f"0x{cp:X}" for cp in members) + "\n};")
    w.out.append("const CaseOrbitEntry CASE_ORBIT_INDEX[] = {\n" + fold_rows + "\n};")
    w.out.append("std::span<const CaseOrbitEntry> case_orbit_index() { return CASE_ORBIT_INDEX; }")
    w.out.append("std::span<const char32_t> case_orbit_members() { return CASE_ORBIT_MEMBERS; }")

    version = database_version(ucd) or "unknown"

    text = [
        "// Generated by generate_tables.py from the Unicode Character Database",
        f"// {version}. Do not edit.",
        '#include "kestrum/unicode/tables.hpp"',
        "",
        "namespace kestrum::unicode {",
        "namespace {",
        "const CodePointRange RANGES[] = {\n" + wrap(f"{{0x{lo:X}, 0x{hi:X}}}" for lo, hi in w.ranges) + "\n};",
        "}  // namespace",
        "",
        f'const char* const UNICODE_VERSION = "{version}";',
        "std::span<const CodePointRange> all_ranges() { return RANGES; }",
        "",
    ]
    text.extend(part + "\n" for part in w.out)
    text.append("}  // namespace kestrum::unicode\n")
    return "\n".join(text)


def wrap(items, width=100):
    lines = []
    line = "   "
    for item in items:
        if len(line) + len(item) + 2 > width:
            lines.append(line)
            line = "   "
        line += " " + item + ","
    lines.append(line)
    return "\n".join(lines)


if __name__ == "__main__":
    main()
