#!/usr/bin/env python3
"""Model generator: turns schema files (*.model) into C++ types and their operations.

Usage: modelgen.py --root REPO --out DIR --aggregate NAMESPACE::FUNCTION SCHEMA...

For each schema X.model of a library velmora-<lib> it writes DIR/velmora/<lib>/model/X.hpp and
DIR/src/X_core.cpp, X_json.cpp, X_arbitrary.cpp and X_builders.cpp, plus DIR/src/model_types.cpp
and its header listing every type of the library. A file is written only when its content
changes, so that a schema change rebuilds only what depends on it. See README.md for the
language.

The modules: schema.py (the language and the parser), resolve.py (names, patch twins, builders),
cpp.py (what the emitters share), one emitter per output (emit_header, emit_core with
emit_debug and emit_patches, emit_json, emit_arbitrary, emit_aggregate) and this driver.
"""

import argparse
import os
import sys

import emit_aggregate
import emit_arbitrary
import emit_core
import emit_header
import emit_json
import emit_patches
from resolve import resolve
from schema import SchemaError, header_path, include_prefix, load


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--aggregate", required=True, help="namespace::function of the type list")
    ap.add_argument("schemas", nargs="+")
    args = ap.parse_args(argv)

    root = os.path.abspath(args.root)
    try:
        loaded = {}
        mine = []
        for path in args.schemas:
            rel = os.path.relpath(os.path.abspath(path), root)
            mine.append(load(root, rel, loaded))
        resolve(loaded)
        for s in mine:
            base = os.path.join(args.out, "src", s.stem)
            write_if_changed(os.path.join(args.out, header_path(s)), emit_header.emit_source(s))
            write_if_changed(base + "_core.cpp", emit_core.emit_source(s))
            write_if_changed(base + "_arbitrary.cpp", emit_arbitrary.emit_source(s))
            write_if_changed(base + "_builders.cpp", emit_patches.emit_source(s))
            write_if_changed(base + "_json.cpp", emit_json.emit_source(s))
        ns, _, fn = args.aggregate.rpartition("::")
        write_if_changed(os.path.join(args.out, "src", "model_types.cpp"),
                         emit_aggregate.emit_source(fn, ns, mine))
        write_if_changed(os.path.join(args.out, include_prefix(mine[0]), "types.hpp"),
                         emit_aggregate.emit_header(fn, ns))
    except SchemaError as e:
        print("modelgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
