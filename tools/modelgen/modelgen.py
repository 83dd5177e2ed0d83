#!/usr/bin/env python3
"""Model generator: turns schema files (*.model) into C++ types and their operations.

Usage: modelgen.py --root REPO --out DIR --include-prefix velmora/<lib>/model
                   --aggregate NAME SCHEMA...

For each schema X.model it writes DIR/<include-prefix>/X.hpp and DIR/src/X_core.cpp,
X_json.cpp, X_arbitrary.cpp, plus one aggregate DIR/src/<NAME>.cpp listing every type of the
library. A file is written only when its content changes, so that a schema change rebuilds
only what depends on it. See README.md for the language.
"""

import argparse
import os
import re
import sys

sys.modules.setdefault("modelgen", sys.modules[__name__])
import emit_json  # noqa: E402

PRIMITIVES = {
    "string": "std::string",
    "bool": "bool",
    "i32": "std::int32_t",
    "u32": "std::uint32_t",
    "i64": "std::int64_t",
    "u64": "std::uint64_t",
    "usize": "std::uint64_t",
    "u8": "std::uint8_t",
    "f32": "float",
    "f64": "double",
    "json": "::velmora::json::Value",
}

# Field types whose C++ `<=>` is a strong order (texts: by unsigned bytes, a prefix first).
ORDERED_PRIMITIVES = ("string", "i32", "u32", "i64", "u64", "u8")

CPP_KEYWORDS = set("""alignas alignof and and_eq asm auto bitand bitor bool break case catch char
char8_t char16_t char32_t class compl concept const consteval constexpr constinit const_cast
continue co_await co_return co_yield decltype default delete do double dynamic_cast else enum
explicit export extern false float for friend goto if inline int long mutable namespace new
noexcept not not_eq nullptr operator or or_eq private protected public register
reinterpret_cast requires return short signed sizeof static static_assert static_cast struct
switch template this thread_local throw true try typedef typeid typename union unsigned using
virtual void volatile wchar_t while xor xor_eq""".split())


class SchemaError(Exception):
    pass


# ------------------------------------------------------------------------------------------
# Schema model


class TypeRef:
    """A field type: a primitive, a named type, or a constructor over one argument."""

    def __init__(self, kind, name=None, arg=None):
        self.kind = kind  # "prim", "named", "optional", "list", "map", "box", "shared", "pair"
        self.name = name
        self.arg = arg
        self.decl = None  # resolved declaration for "named"

    def __repr__(self):
        if self.kind in ("prim", "named"):
            return self.name
        return "%s<%r>" % (self.kind, self.arg)


class Field:
    def __init__(self, name, type_, annotations, line):
        self.name = name
        self.type = type_
        self.wire = annotations.get("wire", name)
        self.masked = annotations.get("masked")
        self.debug = annotations.get("debug")
        self.doc = annotations.get("doc")
        self.line = line
        self.cpp = name + "_" if name in CPP_KEYWORDS else name
        # A list or map operation of a patch: never absent, left out of JSON when empty.
        self.op = False


class Variant:
    def __init__(self, name, shape, annotations, fields=None, wrapped=None):
        self.name = name
        self.shape = shape  # "unit", "struct", "wrap"
        self.wire = annotations.get("wire", name)
        self.doc = annotations.get("doc")
        self.fields = fields or []
        self.wrapped = wrapped  # TypeRef of a record
        self.index = 0


class Decl:
    def __init__(self, kind, name, annotations, schema):
        self.kind = kind  # "record", "enum", "union"
        self.name = name
        self.annotations = annotations
        self.schema = schema
        self.fields = []
        self.variants = []
        self.tag = None  # tag key, or None when externally tagged
        self.erased = "erased" in annotations
        self.doc = annotations.get("doc")
        self.patch_of = None  # for a patch twin: the name, then the declaration, of its node
        # A record with one unnamed field (`record Name(T);`): its only field, named `value`.
        self.newtype = False
        self.ordered = "ordered" in annotations
        # Boxed by a schema that only declares it (`forward`): box operations of its own.
        self.forwarded = False

    @property
    def snake(self):
        return snake(self.name)

    @property
    def qual(self):
        return "::%s::%s" % (self.schema.namespace, self.name)


class Schema:
    def __init__(self, path, rel):
        self.path = path
        self.rel = rel
        self.stem = os.path.splitext(os.path.basename(path))[0]
        self.namespace = None
        self.imports = []
        self.decls = []
        self.builders = []  # node names of `builder Node;`, resolved to Builder objects
        self.forwards = []  # (name, schema path, line) of `forward Name from "path";`


def snake(name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


# ------------------------------------------------------------------------------------------
# Parser

TOKEN = re.compile(r"""
    (?P<ws>\s+) | (?P<comment>\#[^\n]*) |
    (?P<string>"(?:[^"\\]|\\.)*") |
    (?P<ident>[A-Za-z_][A-Za-z0-9_]*) |
    (?P<punct>::|[{}()<>;:,?@=])
""", re.X)


def tokenize(text, path):
    pos, line, out = 0, 1, []
    while pos < len(text):
        m = TOKEN.match(text, pos)
        if not m:
            raise SchemaError("%s:%d: unexpected character %r" % (path, line, text[pos]))
        kind = m.lastgroup
        value = m.group(kind)
        if kind == "string":
            out.append(("string", bytes(value[1:-1], "utf-8").decode("unicode_escape"), line))
        elif kind in ("ident", "punct"):
            out.append((kind, value, line))
        line += value.count("\n")
        pos = m.end()
    out.append(("eof", "", line))
    return out


class Parser:
    def __init__(self, schema, text):
        self.schema = schema
        self.toks = tokenize(text, schema.rel)
        self.i = 0

    def peek(self, value=None):
        t = self.toks[self.i]
        if value is None:
            return t
        return t[1] == value and t[0] != "string"

    def next(self):
        t = self.toks[self.i]
        self.i += 1
        return t

    def fail(self, what):
        t = self.toks[self.i]
        raise SchemaError("%s:%d: expected %s, found %r" % (self.schema.rel, t[2], what, t[1]))

    def expect(self, value):
        if not self.peek(value):
            self.fail("`%s`" % value)
        return self.next()

    def ident(self):
        if self.peek()[0] != "ident":
            self.fail("a name")
        return self.next()[1]

    def string(self):
        if self.peek()[0] != "string":
            self.fail("a string")
        return self.next()[1]

    def annotations(self):
        ann = {}
        while self.peek("@"):
            self.next()
            name = self.ident()
            value = True
            if self.peek("("):
                self.next()
                value = self.string()
                self.expect(")")
            if name not in ("wire", "masked", "debug", "erased", "doc", "ordered"):
                raise SchemaError("%s:%d: unknown annotation @%s" %
                                  (self.schema.rel, self.toks[self.i - 1][2], name))
            ann[name] = value
        return ann

    def parse(self):
        s = self.schema
        while self.peek()[0] != "eof":
            if self.peek("namespace"):
                self.next()
                parts = [self.ident()]
                while self.peek("::"):
                    self.next()
                    parts.append(self.ident())
                self.expect(";")
                s.namespace = "::".join(parts)
                continue
            if self.peek("import"):
                self.next()
                s.imports.append(self.string())
                self.expect(";")
                continue
            if self.peek("forward"):
                # `forward Name from "path";`: a type of another schema of the same library that
                # this one may hold in a box<> without importing it (that schema imports this one).
                line = self.next()[2]
                name = self.ident()
                self.expect("from")
                s.forwards.append((name, self.string(), line))
                self.expect(";")
                continue
            ann = self.annotations()
            kw = self.ident()
            if kw == "record":
                self.record(ann)
            elif kw == "patch":
                # `patch Node;` declares `NodePatch`, derived from the node's fields.
                node = self.ident()
                self.expect(";")
                d = Decl("record", node + "Patch", ann, s)
                d.patch_of = node
                s.decls.append(d)
            elif kw == "builder":
                # `builder Node;` generates `NodePatchBuilder` (needs `patch Node;`).
                s.builders.append((self.ident(), self.toks[self.i - 1][2]))
                self.expect(";")
            elif kw in ("enum", "union"):
                self.union(kw, ann)
            else:
                raise SchemaError("%s:%d: expected record, enum or union, found %r" %
                                  (s.rel, self.toks[self.i - 1][2], kw))
        if not s.namespace:
            raise SchemaError("%s: no namespace" % s.rel)

    def type_ref(self):
        name = self.ident()
        if name in ("list", "map", "box", "shared"):
            self.expect("<")
            t = TypeRef(name, arg=self.type_ref())
            self.expect(">")
        elif name in PRIMITIVES:
            t = TypeRef("prim", name)
            if name == "usize" and (self.peek("?") or self.peek(">")):
                raise SchemaError("%s:%d: usize stands only as a field's whole type" %
                                  (self.schema.rel, self.peek()[2]))
        else:
            t = TypeRef("named", name)
        while self.peek("?"):
            self.next()
            t = TypeRef("optional", arg=t)
        return t

    def fields(self):
        self.expect("{")
        out = []
        while not self.peek("}"):
            ann = self.annotations()
            line = self.peek()[2]
            name = self.ident()
            self.expect(":")
            t = self.type_ref()
            self.expect(";")
            out.append(Field(name, t, ann, line))
        self.expect("}")
        names = [f.wire for f in out]
        if len(set(names)) != len(names):
            raise SchemaError("%s:%d: a field name is used twice" % (self.schema.rel, line))
        return out

    def record(self, ann):
        d = Decl("record", self.ident(), ann, self.schema)
        line = self.peek()[2]
        if self.peek("("):
            self.next()
            d.newtype = True
            d.fields = [Field("value", self.type_ref(), {}, line)]
            self.expect(")")
            self.expect(";")
        else:
            d.fields = self.fields()
        if d.ordered and not (d.newtype and d.fields[0].type.kind == "prim" and
                              d.fields[0].type.name in ORDERED_PRIMITIVES):
            raise SchemaError("%s:%d: @ordered needs a record of one unnamed text or integer"
                              % (self.schema.rel, line))
        self.schema.decls.append(d)

    def tagging(self, d):
        if self.peek("tag"):
            self.next()
            d.tag = self.string() if self.peek()[0] == "string" else self.ident()
        elif self.peek("external"):
            self.next()
            d.tag = None
        else:
            self.fail("`tag KEY` or `external`")

    def union(self, kw, ann):
        d = Decl(kw, self.ident(), ann, self.schema)
        if d.ordered:
            raise SchemaError("%s:%d: @ordered needs a record of one unnamed text or integer"
                              % (self.schema.rel, self.peek()[2]))
        self.tagging(d)
        self.expect("{")
        if kw == "enum":
            while not self.peek("}"):
                vann = self.annotations()
                d.variants.append(Variant(self.ident(), "unit", vann))
                if not self.peek("}"):
                    self.expect(",")
        else:
            while not self.peek("}"):
                vann = self.annotations()
                name = self.ident()
                if self.peek(";"):
                    self.next()
                    d.variants.append(Variant(name, "unit", vann))
                elif self.peek("{"):
                    d.variants.append(Variant(name, "struct", vann, fields=self.fields()))
                elif self.peek("("):
                    self.next()
                    wrapped = TypeRef("named", self.ident())
                    self.expect(")")
                    self.expect(";")
                    d.variants.append(Variant(name, "wrap", vann, wrapped=wrapped))
                else:
                    self.fail("`;`, `{` or `(`")
        self.expect("}")
        if not d.variants:
            raise SchemaError("%s: %s has no variants" % (self.schema.rel, d.name))
        for i, v in enumerate(d.variants):
            v.index = i
        tags = [v.wire for v in d.variants]
        if len(set(tags)) != len(tags):
            raise SchemaError("%s: %s has a tag twice" % (self.schema.rel, d.name))
        if kw == "union" and all(v.shape == "unit" for v in d.variants):
            d.kind = "enum"
        self.schema.decls.append(d)


def load(root, rel, cache):
    if rel in cache:
        return cache[rel]
    path = os.path.join(root, rel)
    schema = Schema(path, rel)
    cache[rel] = schema
    with open(path, encoding="utf-8") as f:
        Parser(schema, f.read()).parse()
    for imp in schema.imports:
        load(root, imp, cache)
    for _, path, _ in schema.forwards:
        load(root, path, cache)
    return schema


DECLS = {}  # every declaration loaded, by name


def resolve(schemas):
    table = DECLS
    for s in schemas.values():
        for d in s.decls:
            if d.name in table:
                raise SchemaError("%s: type %s is declared twice" % (s.rel, d.name))
            table[d.name] = d

    def visible(schema, seen=None):
        seen = seen if seen is not None else set()
        if schema.rel in seen:
            return seen
        seen.add(schema.rel)
        for imp in schema.imports:
            visible(schemas[imp], seen)
        return seen

    patches = []
    for s in schemas.values():
        vis = visible(s)
        for d in s.decls:
            if isinstance(d.patch_of, str):
                node = table.get(d.patch_of)
                if node is None or node.kind != "record" or node.schema.rel not in vis:
                    raise SchemaError("%s: patch of unknown record %s" % (s.rel, d.patch_of))
                d.patch_of = node
                patches.append(d)

        forwards = {}
        for name, path, line in s.forwards:
            d = table.get(name)
            if d is None or d.schema.rel != path or d.kind == "enum":
                raise SchemaError("%s:%d: %s is no record or union of %s" % (s.rel, line, name, path))
            if include_prefix(d.schema) != include_prefix(s):
                raise SchemaError("%s:%d: %s belongs to another library" % (s.rel, line, name))
            forwards[name] = d

        def fix(t, boxed=False):
            if t.kind == "named":
                d = table.get(t.name)
                if t.name in forwards and d.schema.rel not in vis:
                    if not boxed:
                        raise SchemaError("%s: %s is only declared here: hold it in box<>" %
                                          (s.rel, t.name))
                    d.forwarded = True
                elif d is None or d.schema.rel not in vis:
                    raise SchemaError("%s: unknown type %s" % (s.rel, t.name))
                t.decl = d
            elif t.arg is not None:
                fix(t.arg, t.kind == "box")

        for d in s.decls:
            for f in d.fields:
                fix(f.type)
            for v in d.variants:
                for f in v.fields:
                    fix(f.type)
                if v.wrapped:
                    fix(v.wrapped)
                    if v.wrapped.decl.kind != "record":
                        raise SchemaError("%s: %s::%s must wrap a record" % (s.rel, d.name, v.name))
    for d in patches:
        d.fields = patch_fields(d.patch_of)
    for s in schemas.values():
        s.builders = [resolve_builder(s, table, name, line) for name, line in s.builders]
    return table


class Builder:
    """A generated patch builder: the node, its patch twin and its scope record."""

    def __init__(self, node, patch, scope):
        self.node, self.patch, self.scope = node, patch, scope
        self.name = node.name + "PatchBuilder"
        # Map fields and the snake name of their entry type (`patch_insert_<entry>`).
        self.maps = []
        for f in node.fields:
            if field_form(f.type) == "map":
                t = f.type.arg
                entry = snake(t.decl.name) if t.kind == "named" else None
                self.maps.append((f, entry))


def resolve_builder(s, table, name, line):
    if isinstance(name, Builder):
        return name
    node = table.get(name)
    patch = table.get(name + "Patch")
    scope = table.get(name + "Scope")
    if node is None or patch is None or patch.patch_of is not node:
        raise SchemaError("%s:%d: builder of %s needs `patch %s;`" % (s.rel, line, name, name))
    if scope is None or scope.kind != "record":
        raise SchemaError("%s:%d: builder of %s needs a record %sScope" % (s.rel, line, name, name))
    for env in ("GenericPatch", "PatchKind", "Scope"):
        if env not in table:
            raise SchemaError("%s:%d: builders need %s" % (s.rel, line, env))
    for union, payload in (("PatchKind", patch), ("Scope", scope)):
        if not any(v.name == name and v.wrapped is not None and v.wrapped.decl is payload
                   for v in table[union].variants):
            raise SchemaError("%s:%d: %s has no variant %s(%s)" %
                              (s.rel, line, union, name, payload.name))
    b = Builder(node, patch, scope)
    names = [e for _, e in b.maps]
    if None in names or len(set(names)) != len(names):
        raise SchemaError("%s:%d: the maps of %s need entry records of distinct types" %
                          (s.rel, line, name))
    return b


def field_form(t):
    """How a node field is patched: "nullable", "map", "list" or "value"."""
    return {"optional": "nullable", "map": "map", "list": "list"}.get(t.kind, "value")


def patch_fields(node):
    """The fields of a node's patch twin, in order: a value or nullable field F gives an optional
    F (absent: unchanged; for a nullable field present and empty: cleared); a map gives the whole
    map, then `_minsert` and `_mremove`; a list gives `_linsert`, `_lremove`, `_lappend` and
    then the whole list."""
    out = []

    def add(name, wire, t, op=False, masked=None):
        f = Field(name, t, {"wire": wire}, 0)
        f.op = op
        f.masked = masked if not op else None
        out.append(f)

    for f in node.fields:
        t, form = f.type, field_form(f.type)
        whole = TypeRef("optional", arg=t)
        if form == "map":
            add(f.name, f.wire, whole)
            add(f.name + "_minsert", f.wire + "_minsert", t, op=True)
            add(f.name + "_mremove", f.wire + "_mremove",
                TypeRef("list", arg=TypeRef("prim", "string")), op=True)
        elif form == "list":
            add(f.name + "_linsert", f.wire + "_linsert",
                TypeRef("list", arg=TypeRef("pair", arg=t.arg)), op=True)
            add(f.name + "_lremove", f.wire + "_lremove",
                TypeRef("list", arg=TypeRef("prim", "u32")), op=True)
            add(f.name + "_lappend", f.wire + "_lappend", t, op=True)
            add(f.name, f.wire, whole)
        else:
            add(f.name, f.wire, whole, masked=f.masked)
    return out


# ------------------------------------------------------------------------------------------
# C++ helpers


def cpp_type(t):
    if t.kind == "prim":
        return PRIMITIVES[t.name]
    if t.kind == "named":
        return t.decl.qual
    inner = cpp_type(t.arg)
    if t.kind == "pair":
        return "std::pair<std::uint32_t, %s>" % inner
    return {
        "optional": "std::optional<%s>",
        "list": "std::vector<%s>",
        "map": "::velmora::model::IdMap<%s>",
        "box": "::velmora::model::Box<%s>",
        "shared": "::velmora::model::Shared<%s>",
    }[t.kind] % inner


def cpp_string(s):
    out = []
    for ch in s.encode("utf-8"):
        c = chr(ch)
        if c in '"\\':
            out.append("\\" + c)
        elif 32 <= ch < 127:
            out.append(c)
        else:
            out.append("\\%03o" % ch)
    return '"' + "".join(out) + '"'


def direct_deps(t):
    """Named types that must be complete before a member of type t can be declared."""
    if t.kind == "named":
        return [t.decl]
    if t.kind == "optional":
        return direct_deps(t.arg)
    return []  # vectors, maps, boxes and shared values take incomplete types


def decl_deps(d):
    deps = []
    for f in d.fields:
        deps += direct_deps(f.type)
    for v in d.variants:
        for f in v.fields:
            deps += direct_deps(f.type)
        if v.wrapped:
            deps.append(v.wrapped.decl)
    return deps


def ordered(schema):
    """Declarations of one schema in dependency order, otherwise in declaration order."""
    local = {d.name: d for d in schema.decls}
    done, out, busy = set(), [], set()

    def visit(d):
        if d.name in done:
            return
        if d.name in busy:
            raise SchemaError("%s: %s contains itself by value; use list<> or box<>" %
                              (schema.rel, d.name))
        busy.add(d.name)
        for dep in decl_deps(d):
            if dep.name in local:
                visit(dep)
        busy.discard(d.name)
        done.add(d.name)
        out.append(d)

    for d in schema.decls:
        visit(d)
    return out


def default_init(t):
    if t.kind == "prim" and t.name not in ("string", "json"):
        return "{}"
    if t.kind == "named" and t.decl.kind == "enum":
        return "{}"
    return ""


def variant_type(d, v):
    """C++ type of a variant's payload."""
    if v.shape == "wrap":
        return v.wrapped.decl.qual
    return "%s::%s" % (d.qual, v.name)


def uses_json(schemas_decls):
    def t_uses(t):
        return (t.kind == "prim" and t.name == "json") or (t.arg is not None and t_uses(t.arg))
    for d in schemas_decls:
        for f in d.fields:
            if t_uses(f.type):
                return True
        for v in d.variants:
            for f in v.fields:
                if t_uses(f.type):
                    return True
    return False


# ------------------------------------------------------------------------------------------
# Header


def include_prefix(schema):
    """desktop/<area>/velmora-<lib>/model/X.model -> velmora/<lib>/model"""
    parts = schema.rel.replace(os.sep, "/").split("/")
    for p in parts:
        if p.startswith("velmora-"):
            return "velmora/%s/model" % p[len("velmora-"):].replace("-", "_")
    raise SchemaError("%s: a schema must live in a velmora-<lib> directory" % schema.rel)


def header_path(schema, prefix_of=None):
    return "%s/%s.hpp" % (include_prefix(schema), schema.stem)


def emit_header(schema, prefix_of):
    o = []
    w = o.append
    w("// Generated by tools/modelgen from %s. Do not edit: change the schema." % schema.rel)
    w("#pragma once")
    w("")
    for inc in ("algorithm", "cassert", "cstddef", "cstdint", "optional", "string", "string_view", "vector"):
        w("#include <%s>" % inc)
    w("")
    w('#include "velmora/base/result.hpp"')
    w('#include "velmora/model/json.hpp"')
    w('#include "velmora/model/model.hpp"')
    if any(d.patch_of is not None for d in schema.decls):
        w('#include "velmora/model/patch.hpp"')
    if any(d.ordered for d in schema.decls):
        w("#include <compare>")
    for imp in schema.imports:
        w('#include "%s"' % header_path(SCHEMAS[imp], prefix_of))
    w("")
    for name, _, _ in schema.forwards:
        emit_forward_decls(w, forward_decl(schema, name))
    w("namespace %s {" % schema.namespace)
    w("")
    # Forward declarations so that lists and maps may refer to later types.
    for d in schema.decls:
        if d.kind == "record":
            w("struct %s;" % d.name)
        elif d.kind == "union":
            w("class %s;" % d.name)
    w("")
    # Hand-written debug writers that fields name with @debug (defined in the library's src/).
    hooks = {}
    for d in schema.decls:
        for f in d.fields + [f for v in d.variants for f in v.fields]:
            if f.debug is not None:
                hooks.setdefault((f.debug, cpp_type(f.type)), None)
    for fn, t in hooks:
        w("void %s(::velmora::model::DebugOut& out, const %s& value);" % (fn, t))
    if hooks:
        w("")
    for d in ordered(schema):
        if d.doc:
            w("// %s" % d.doc)
        if d.kind == "enum":
            emit_enum_decl(w, d)
        elif d.kind == "record":
            emit_record_decl(w, d)
        else:
            emit_union_decl(w, d)
        w("")
    for d in schema.decls:
        emit_function_decls(w, d)
        w("")
    for b in schema.builders:
        emit_builder_decl(w, b)
        w("")
    return source_end(w, schema, o)


def forward_decl(schema, name):
    return DECLS[name]  # checked by resolve()


def box_hook_decls(w, d):
    n = d.name
    w("%s* box_new(::velmora::model::BoxOf<%s>);" % (n, n))
    w("%s* box_copy(const %s& value);" % (n, n))
    w("void box_delete(%s* value) noexcept;" % n)


def emit_forward_decls(w, d):
    """A type of another schema held here in a box: declared, with what the box and this
    schema's generated code call (all defined with the type)."""
    n = d.name
    w("namespace %s {" % d.schema.namespace)
    w("")
    w("// Only declared here (`forward`): held in boxes, defined with everything below in %s."
      % header_path(d.schema))
    w("%s %s;" % ("struct" if d.kind == "record" else "class", n))
    box_hook_decls(w, d)
    w("bool operator==(const %s& a, const %s& b);" % (n, n))
    w("void write_debug(::velmora::model::DebugOut& out, const %s& value);" % n)
    w("void arbitrary(::velmora::model::Arbitrary& a, %s& value);" % n)
    w("bool read(::velmora::json::Reader& r, %s& out);" % n)
    w("void write(::velmora::json::Writer& w, const %s& value);" % n)
    w("void write_sorted(::velmora::json::Writer& w, const %s& value);" % n)
    w("")
    w("}  // namespace %s" % d.schema.namespace)
    w("")


def emit_fields(w, fields, indent):
    for f in fields:
        if f.doc:
            w("%s// %s" % (indent, f.doc))
        init = default_init(f.type)
        w("%s%s %s%s;" % (indent, cpp_type(f.type), f.cpp, init))


def emit_enum_decl(w, d):
    w("enum class %s : std::uint8_t {" % d.name)
    for v in d.variants:
        w("    %s," % v.name)
    w("};")


def emit_record_decl(w, d):
    w("struct %s {" % d.name)
    emit_fields(w, d.fields, "    ")
    w("};")


def emit_union_decl(w, d):
    n = d.name
    w("class %s {" % n)
    w("public:")
    w("    enum class Kind : std::uint8_t {")
    for v in d.variants:
        w("        %s," % v.name)
    w("    };")
    w("    static constexpr std::size_t variant_count = %d;" % len(d.variants))
    w("")
    for v in d.variants:
        if v.shape == "unit":
            w("    struct %s {};" % v.name)
        elif v.shape == "struct":
            w("    struct %s {" % v.name)
            emit_fields(w, v.fields, "        ")
            w("    };")
    w("")
    payloads = [variant_type(d, v) for v in d.variants]
    unique = [p for p in payloads if payloads.count(p) == 1]
    w("    // A value of the first variant, default-initialised.")
    w("    %s();" % n)
    for v, p in zip(d.variants, payloads):
        if p in unique:
            w("    %s(%s value);" % (n, p))
    w("    %s(const %s& other);" % (n, n))
    w("    %s(%s&& other) noexcept;" % (n, n))
    w("    %s& operator=(const %s& other);" % (n, n))
    w("    %s& operator=(%s&& other) noexcept;" % (n, n))
    w("    ~%s();" % n)
    w("")
    for v, p in zip(d.variants, payloads):
        w("    static %s make_%s(%s value);" % (n, snake(v.name), p))
    w("")
    w("    Kind kind() const noexcept { return kind_; }")
    w("    std::size_t index() const noexcept { return static_cast<std::size_t>(kind_); }")
    for v, p in zip(d.variants, payloads):
        s = snake(v.name)
        w("    bool is_%s() const noexcept { return kind_ == Kind::%s; }" % (s, v.name))
        w("    %s& as_%s() noexcept {" % (p, s))
        w("        assert(kind_ == Kind::%s);" % v.name)
        w("        return *reinterpret_cast<%s*>(storage_);" % p)
        w("    }")
        w("    const %s& as_%s() const noexcept {" % (p, s))
        w("        assert(kind_ == Kind::%s);" % v.name)
        w("        return *reinterpret_cast<const %s*>(storage_);" % p)
        w("    }")
    w("")
    w("private:")
    w("    void destroy() noexcept;")
    w("    void copy_from(const %s& other);" % n)
    w("    void move_from(%s&& other) noexcept;" % n)
    w("")
    w("    Kind kind_;")
    aligns = " ".join("alignas(%s)" % p for p in payloads)
    w("    %s unsigned char storage_[std::max({%s})];" %
      (aligns, ", ".join("sizeof(%s)" % p for p in payloads)))
    w("};")


def emit_function_decls(w, d):
    n, s = d.name, d.snake
    w("// %s" % n)
    w("extern const ::velmora::model::TypeInfo %s_type_info;" % s)
    w("extern const ::velmora::model::TypeOps %s_ops;" % s)
    if d.kind == "enum":
        w("std::string_view %s_tag(%s value) noexcept;" % (s, n))
    else:
        w("bool operator==(const %s& a, const %s& b);" % (n, n))
    if d.kind == "union":
        for v in d.variants:
            if v.shape != "wrap":
                w("bool operator==(const %s::%s& a, const %s::%s& b);" % (n, v.name, n, v.name))
    w("void write_debug(::velmora::model::DebugOut& out, const %s& value);" % n)
    w("std::string debug_text(const %s& value);" % n)
    w("void arbitrary(::velmora::model::Arbitrary& a, %s& value);" % n)
    if d.ordered:
        w("// Byte order of the texts (a prefix first), or the order of the numbers.")
        w("std::strong_ordering operator<=>(const %s& a, const %s& b);" % (n, n))
    if d.forwarded:
        w("// Boxed where the type is only declared: the box makes, copies and frees it here.")
        box_hook_decls(w, d)
    if d.kind == "record":
        if not d.newtype:
            w("std::uint32_t match_%s_field(std::string_view name) noexcept;" % s)
    else:
        w("std::uint32_t find_%s_tag(std::string_view tag) noexcept;" % s)
        w("::velmora::Result<std::uint32_t> match_%s_tag(std::string_view tag);" % s)
        w("::velmora::Result<std::uint32_t> match_%s_tag_index(std::uint64_t index);" % s)
        for v in d.variants:
            if v.shape == "struct":
                w("std::uint32_t match_%s_%s_field(std::string_view name) noexcept;" %
                  (s, snake(v.name)))
    emit_json.emit_decls(w, d)
    if d.patch_of is not None:
        node = d.patch_of
        w("// Whether the patch sets a field or carries a list or map operation.")
        w("bool has_changes(const %s& patch);" % n)
        w("// Whether every list index of the patch fits the node's lists, taken in the order")
        w("// in which the applier takes them.")
        w("bool patch_fits(const %s& node, const %s& patch);" % (node.qual, n))
        w("// Applies the patch field by field (its indices must fit) and returns the inverse.")
        w("%s apply_%s_patch(%s& node, const %s& patch);" % (n, node.snake, node.qual, n))


# ------------------------------------------------------------------------------------------
# Core source: type information, matchers, special members, equality, debug text


def field_matcher(w, fname, fields):
    w("std::uint32_t %s(std::string_view name) noexcept {" % fname)
    by_len = {}
    for i, f in enumerate(fields):
        by_len.setdefault(len(f.wire.encode("utf-8")), []).append((i, f))
    if by_len:
        w("    switch (name.size()) {")
        for length in sorted(by_len):
            w("        case %d:" % length)
            for i, f in by_len[length]:
                w("            if (name == %s) return %d;" % (cpp_string(f.wire), i))
            w("            break;")
        w("        default: break;")
        w("    }")
    else:
        w("    (void)name;")
    w("    return %d;" % len(fields))
    w("}")
    w("")


def field_infos(w, name, fields):
    if not fields:
        return "{}"
    w("constexpr ::velmora::model::FieldInfo %s[] = {" % name)
    for f in fields:
        w("    {%s, %s}," % (cpp_string(f.name), cpp_string(f.wire)))
    w("};")
    return name


def emit_type_info(w, d):
    s = d.snake
    w("namespace {")
    if d.kind == "record":
        fields = field_infos(w, "k_%s_fields" % s, [] if d.newtype else d.fields)
        variants = "{}"
    else:
        names = []
        for v in d.variants:
            fl = v.fields if v.shape == "struct" else (
                v.wrapped.decl.fields if v.shape == "wrap" else [])
            names.append(field_infos(w, "k_%s_%s_fields" % (s, snake(v.name)), fl))
        w("constexpr ::velmora::model::VariantInfo k_%s_variants[] = {" % s)
        for v, fl in zip(d.variants, names):
            shape = {"unit": "Unit", "struct": "Struct", "wrap": "Wrap"}[v.shape]
            wrapped = cpp_string(v.wrapped.decl.name) if v.wrapped else '""'
            w("    {%s, %s, ::velmora::model::VariantShape::%s, %s, %s}," %
              (cpp_string(v.name), cpp_string(v.wire), shape, fl, wrapped))
        w("};")
        fields = "{}"
        variants = "k_%s_variants" % s
    w("}  // namespace")
    w("")
    kind = "Newtype" if d.newtype else {"record": "Record", "enum": "Enum", "union": "Union"}[d.kind]
    tag = cpp_string(d.tag) if d.tag else '""'
    w("constinit const ::velmora::model::TypeInfo %s_type_info{%s, ::velmora::model::TypeKind::%s,"
      % (s, cpp_string(d.name), kind))
    w("    %s, %s, %s, &%s_ops};" % (tag, variants, fields, s))
    w("")


def emit_tag_matchers(w, d):
    s, n = d.snake, len(d.variants)
    w("std::uint32_t find_%s_tag(std::string_view tag) noexcept {" % s)
    by_len = {}
    for v in d.variants:
        by_len.setdefault(len(v.wire.encode("utf-8")), []).append(v)
    w("    switch (tag.size()) {")
    for length in sorted(by_len):
        w("        case %d:" % length)
        for v in by_len[length]:
            w("            if (tag == %s) return %d;" % (cpp_string(v.wire), v.index))
        w("            break;")
    w("        default: break;")
    w("    }")
    w("    return %d;" % n)
    w("}")
    w("")
    w("::velmora::Result<std::uint32_t> match_%s_tag(std::string_view tag) {" % s)
    w("    std::uint32_t i = find_%s_tag(tag);" % s)
    w("    if (i < %d) return i;" % n)
    w("    return ::velmora::Err(::velmora::model::unknown_variant_message(")
    w("        ::velmora::model::lossy_text(tag), %s_type_info.variants));" % s)
    w("}")
    w("")
    w("::velmora::Result<std::uint32_t> match_%s_tag_index(std::uint64_t index) {" % s)
    w("    if (index < %d) return static_cast<std::uint32_t>(index);" % n)
    w("    return ::velmora::Err(::velmora::model::invalid_index_message(index, %d));" % n)
    w("}")
    w("")


def debug_fields(w, label, fields, access, indent):
    """Writes `Label { a: .., b: .. }` for the fields, or the bare label without fields."""
    if not fields:
        w('%sout.raw(%s);' % (indent, cpp_string(label)))
        return
    for i, f in enumerate(fields):
        prefix = (label + " { " if i == 0 else ", ") + f.name + ": "
        if f.masked is not None:
            w('%sout.raw(%s);' % (indent, cpp_string(prefix + f.masked)))
            continue
        if f.debug is not None:
            w('%sout.raw(%s);' % (indent, cpp_string(prefix)))
            w('%s%s(out, %s%s);' % (indent, f.debug, access, f.cpp))
            continue
        w('%sout.raw(%s);' % (indent, cpp_string(prefix)))
        w('%swrite_debug(out, %s%s);' % (indent, access, f.cpp))
    w('%sout.raw(" }");' % indent)


def fields_equal(fields, a, b):
    if not fields:
        return "true"
    return " &&\n           ".join("%s%s == %s%s" % (a, f.cpp, b, f.cpp) for f in fields)


def emit_patch_ops(w, d):
    node, n = d.patch_of, d.name
    fields = d.fields
    w("bool has_changes(const %s& patch) {" % n)
    conds = ["!patch.%s.empty()" % f.cpp if f.op else "patch.%s.has_value()" % f.cpp
             for f in fields]
    w("    return %s;" % (" ||\n           ".join(conds) if conds else "false"))
    w("}")
    w("")
    w("bool patch_fits(const %s& node, const %s& patch) {" % (node.qual, n))
    lists = [f for f in node.fields if field_form(f.type) == "list"]
    if not lists:
        w("    (void)node;")
        w("    (void)patch;")
    for f in lists:
        c = f.cpp
        w("    if (!::velmora::model::list_ops_fit(node.%s.size(), patch.%s_linsert, "
          "patch.%s_lremove)) {" % (c, f.name, f.name))
        w("        return false;")
        w("    }")
    w("    return true;")
    w("}")
    w("")
    w("%s apply_%s_patch(%s& node, const %s& patch) {" % (n, node.snake, node.qual, n))
    w("    %s inverse;" % n)
    for f in node.fields:
        c, form = f.cpp, field_form(f.type)
        pc = Field(f.name, f.type, {}, 0).cpp
        if form == "map":
            m = f.name
            w("    ::velmora::model::apply_map(node.%s, patch.%s, patch.%s_minsert, "
              "patch.%s_mremove," % (c, pc, m, m))
            w("                                inverse.%s, inverse.%s_minsert, "
              "inverse.%s_mremove);" % (pc, m, m))
        elif form == "list":
            m = f.name
            w("    ::velmora::model::apply_list(node.%s, patch.%s_linsert, patch.%s_lremove, "
              "patch.%s_lappend," % (c, m, m, m))
            w("                                 patch.%s, inverse.%s_linsert, "
              "inverse.%s_lremove, inverse.%s);" % (pc, m, m, pc))
        else:
            w("    ::velmora::model::apply_value(node.%s, patch.%s, inverse.%s);" % (c, pc, pc))
    if not node.fields:
        w("    (void)node;")
        w("    (void)patch;")
    w("    return inverse;")
    w("}")
    w("")


def source_start(w, schema, header, std=(), own=()):
    """The first lines of a generated source: its schema, its header, the includes it needs and
    the opening of the schema's namespace."""
    w("// Generated by tools/modelgen from %s. Do not edit: change the schema." % schema.rel)
    w('#include "%s"' % header)
    w("")
    for group in ([("<%s>" % i) for i in std], [('"%s"' % i) for i in own]):
        if group:
            for inc in group:
                w("#include %s" % inc)
            w("")
    w("namespace %s {" % schema.namespace)
    w("")


def source_end(w, schema, o):
    """Closes the schema's namespace and gives the text of the source."""
    w("}  // namespace %s" % schema.namespace)
    w("")
    return "\n".join(o)


def variant_switch(w, d, case, indent="    ", end="break;"):
    """A switch over the variants of a union value `value`; `case(v)` writes the body of each."""
    w("%sswitch (value.kind()) {" % indent)
    for v in d.variants:
        w("%s    case %s::Kind::%s: {" % (indent, d.name, v.name))
        case(v)
        w("%s        %s" % (indent, end))
        w("%s    }" % indent)
    w("%s}" % indent)


def emit_core(schema, prefix_of):
    o = []
    w = o.append
    source_start(w, schema, header_path(schema, prefix_of), std=("algorithm", "new", "utility"))
    for d in schema.decls:
        if d.patch_of is not None:
            emit_patch_ops(w, d)
        emit_type_info(w, d)
        s, n = d.snake, d.name
        if d.forwarded:
            w("%s* box_new(::velmora::model::BoxOf<%s>) {" % (n, n))
            w("    return new %s();" % n)
            w("}")
            w("")
            w("%s* box_copy(const %s& value) {" % (n, n))
            w("    return new %s(value);" % n)
            w("}")
            w("")
            w("void box_delete(%s* value) noexcept {" % n)
            w("    delete value;")
            w("}")
            w("")
        if d.ordered:
            w("std::strong_ordering operator<=>(const %s& a, const %s& b) {" % (n, n))
            w("    return a.value <=> b.value;")
            w("}")
            w("")
        if d.kind == "record" and d.newtype:
            w("bool operator==(const %s& a, const %s& b) {" % (n, n))
            w("    return a.value == b.value;")
            w("}")
            w("")
            w("void write_debug(::velmora::model::DebugOut& out, const %s& value) {" % n)
            w('    out.raw(%s);' % cpp_string(n + "("))
            w("    write_debug(out, value.value);")
            w('    out.raw(")");')
            w("}")
            w("")
        elif d.kind == "record":
            field_matcher(w, "match_%s_field" % s, d.fields)
            w("bool operator==(const %s& a, const %s& b) {" % (n, n))
            if not d.fields:
                w("    (void)a;")
                w("    (void)b;")
            w("    return %s;" % fields_equal(d.fields, "a.", "b."))
            w("}")
            w("")
            w("void write_debug(::velmora::model::DebugOut& out, const %s& value) {" % n)
            if not d.fields:
                w("    (void)value;")
            debug_fields(w, n, d.fields, "value.", "    ")
            w("}")
            w("")
        elif d.kind == "enum":
            emit_tag_matchers(w, d)
            w("std::string_view %s_tag(%s value) noexcept {" % (s, n))
            w("    return %s_type_info.variants[static_cast<std::size_t>(value)].wire;" % s)
            w("}")
            w("")
            w("void write_debug(::velmora::model::DebugOut& out, %s value) {" % ("const %s&" % n))
            w("    out.raw(%s_type_info.variants[static_cast<std::size_t>(value)].name);" % s)
            w("}")
            w("")
        else:
            emit_tag_matchers(w, d)
            emit_union_members(w, d)
            for v in d.variants:
                if v.shape == "struct":
                    field_matcher(w, "match_%s_%s_field" % (s, snake(v.name)), v.fields)
                if v.shape != "wrap":
                    w("bool operator==(const %s::%s& a, const %s::%s& b) {" % (n, v.name, n, v.name))
                    if not v.fields:
                        w("    (void)a;")
                        w("    (void)b;")
                    w("    return %s;" % fields_equal(v.fields, "a.", "b."))
                    w("}")
                    w("")
            w("bool operator==(const %s& a, const %s& b) {" % (n, n))
            w("    if (a.kind() != b.kind()) return false;")
            w("    switch (a.kind()) {")
            for v in d.variants:
                sv = snake(v.name)
                w("        case %s::Kind::%s: return a.as_%s() == b.as_%s();" % (n, v.name, sv, sv))
            w("    }")
            w("    return false;")
            w("}")
            w("")
            w("void write_debug(::velmora::model::DebugOut& out, const %s& value) {" % n)

            def debug_case(v):
                sv = snake(v.name)
                if v.shape == "wrap":
                    w('            out.raw(%s);' % cpp_string(v.name + "("))
                    w("            write_debug(out, value.as_%s());" % sv)
                    w('            out.raw(")");')
                else:
                    if v.fields:
                        w("            [[maybe_unused]] const auto& x = value.as_%s();" % sv)
                    debug_fields(w, v.name, v.fields, "x.", "            ")

            variant_switch(w, d, debug_case, end="return;")
            w("}")
            w("")
        w("std::string debug_text(const %s& value) {" % n)
        w("    std::string text;")
        w("    ::velmora::model::DebugOut out(text);")
        w("    write_debug(out, value);")
        w("    return text;")
        w("}")
        w("")
    return source_end(w, schema, o)


def emit_union_members(w, d):
    n = d.name
    payloads = [variant_type(d, v) for v in d.variants]
    first = payloads[0]
    w("%s::%s() : kind_(Kind::%s) { new (storage_) %s(); }" % (n, n, d.variants[0].name, first))
    w("")
    for v, p in zip(d.variants, payloads):
        if payloads.count(p) == 1:
            w("%s::%s(%s value) : kind_(Kind::%s) {" % (n, n, p, v.name))
            w("    new (storage_) %s(std::move(value));" % p)
            w("}")
            w("")
    for v, p in zip(d.variants, payloads):
        w("%s %s::make_%s(%s value) {" % (n, n, snake(v.name), p))
        w("    %s out;" % n)
        w("    out.destroy();")
        w("    new (out.storage_) %s(std::move(value));" % p)
        w("    out.kind_ = Kind::%s;" % v.name)
        w("    return out;")
        w("}")
        w("")
    w("%s::%s(const %s& other) : kind_(other.kind_) { copy_from(other); }" % (n, n, n))
    w("")
    w("%s::%s(%s&& other) noexcept : kind_(other.kind_) { move_from(std::move(other)); }" %
      (n, n, n))
    w("")
    w("%s& %s::operator=(const %s& other) {" % (n, n, n))
    w("    if (this == &other) return *this;")
    w("    %s copy(other);" % n)
    w("    return *this = std::move(copy);")
    w("}")
    w("")
    w("%s& %s::operator=(%s&& other) noexcept {" % (n, n, n))
    w("    if (this == &other) return *this;")
    w("    destroy();")
    w("    kind_ = other.kind_;")
    w("    move_from(std::move(other));")
    w("    return *this;")
    w("}")
    w("")
    w("%s::~%s() { destroy(); }" % (n, n))
    w("")
    for fn, sig, body in (
        ("destroy", "() noexcept", "as_{v}().~{T}();"),
        ("copy_from", "(const %s& other)" % n, "new (storage_) {P}(other.as_{v}());"),
        ("move_from", "(%s&& other) noexcept" % n, "new (storage_) {P}(std::move(other.as_{v}()));"),
    ):
        w("void %s::%s%s {" % (n, fn, sig))
        w("    switch (kind_) {")
        for v, p in zip(d.variants, payloads):
            tname = p.split("::")[-1]
            if fn == "destroy":
                stmt = "using T = %s;\n            as_%s().~T();" % (p, snake(v.name))
            else:
                stmt = body.format(v=snake(v.name), T=tname, P=p)
            w("        case Kind::%s: {" % v.name)
            w("            %s" % stmt)
            w("            break;")
            w("        }")
        w("    }")
        w("}")
        w("")


# ------------------------------------------------------------------------------------------
# Patch builders: one class per `builder Node;`, recording one node's patch for a reducer


def builder_sets(b):
    """(operation name, parameter type, patch member) for every field of the node."""
    out = []
    for f in b.node.fields:
        out.append(("patch_set_" + f.name, cpp_type(f.type), Field(f.name, f.type, {}, 0).cpp))
    return out


def emit_builder_decl(w, b):
    n, x = b.name, b.node.snake
    node, patch, scope = b.node.qual, b.patch.qual, b.scope.qual
    w("// Records one change of a %s for a reducer: every operation takes its argument into the" %
      b.node.name)
    w("// patch; the commit appends the patch with the node's scope to the reducer's list, or")
    w("// nothing when nothing was recorded. Any use after the commit is fatal (\"patch is None\").")
    w("class %s {" % n)
    w("public:")
    w("    %s(const %s& node, %s scope);" % (n, node, scope))
    w("")
    for op, t, _ in builder_sets(b):
        w("    void %s(%s value);" % (op, t))
    for f, e in b.maps:
        w("    void patch_insert_%s(std::string id, %s value);" % (e, cpp_type(f.type.arg)))
        w("    // Recorded only when the current node holds the id.")
        w("    void patch_remove_%s(std::string_view id);" % e)
    w("    void commit_%s_patch(std::vector<GenericPatch>& out);" % x)
    w("")
    w("    // What has been recorded so far.")
    w("    const %s& patch();" % patch)
    w("")
    w("private:")
    w("    %s& held();" % patch)
    w("")
    w("    std::optional<%s> patch_;" % patch)
    w("    const %s* node_;" % node)
    w("    %s scope_;" % scope)
    w("};")
    w("")
    w("%s open_%s_patch(const %s& node, %s scope);" % (n, x, node, scope))


def emit_builders(schema, prefix_of):
    o = []
    w = o.append
    if not schema.builders:
        return "// Generated by tools/modelgen from %s: no builders.\n" % schema.rel
    source_start(w, schema, header_path(schema, prefix_of), std=("utility",),
                 own=("velmora/model/patch.hpp",))
    for b in schema.builders:
        n, x, v = b.name, b.node.snake, b.node.name
        node, patch, scope = b.node.qual, b.patch.qual, b.scope.qual
        w("%s::%s(const %s& node, %s scope)" % (n, n, node, scope))
        w("    : patch_(std::in_place), node_(&node), scope_(std::move(scope)) {}")
        w("")
        w("%s open_%s_patch(const %s& node, %s scope) {" % (n, x, node, scope))
        w("    return %s(node, std::move(scope));" % n)
        w("}")
        w("")
        w("%s& %s::held() {" % (patch, n))
        w("    if (!patch_) ::velmora::model::patch_is_none();")
        w("    return *patch_;")
        w("}")
        w("")
        w("const %s& %s::patch() { return held(); }" % (patch, n))
        w("")
        for op, t, member in builder_sets(b):
            w("void %s::%s(%s value) { held().%s.emplace(std::move(value)); }" %
              (n, op, t, member))
            w("")
        for f, e in b.maps:
            w("void %s::patch_insert_%s(std::string id, %s value) {" %
              (n, e, cpp_type(f.type.arg)))
            w("    held().%s_minsert.insert(std::move(id), std::move(value));" % f.name)
            w("}")
            w("")
            w("void %s::patch_remove_%s(std::string_view id) {" % (n, e))
            w("    auto& p = held();")
            w("    if (node_->%s.contains(id)) p.%s_mremove.emplace_back(id);" % (f.cpp, f.name))
            w("}")
            w("")
        w("void %s::commit_%s_patch(std::vector<GenericPatch>& out) {" % (n, x))
        w("    %s p = std::move(held());" % patch)
        w("    patch_.reset();")
        w("    if (!has_changes(p)) return;")
        w("    out.push_back(GenericPatch{PatchKind::make_%s(std::move(p)), Scope::make_%s(scope_)});"
          % (x, x))
        w("}")
        w("")
    return source_end(w, schema, o)


# ------------------------------------------------------------------------------------------
# Arbitrary values


def emit_arbitrary(schema, prefix_of):
    o = []
    w = o.append
    source_start(w, schema, header_path(schema, prefix_of))
    for d in schema.decls:
        n = d.name
        w("void arbitrary(::velmora::model::Arbitrary& a, %s& value) {" % n)
        if d.kind == "record":
            if not d.fields:
                w("    (void)a;")
                w("    (void)value;")
            for f in d.fields:
                w("    arbitrary(a, value.%s);" % f.cpp)
        elif d.kind == "enum":
            w("    value = static_cast<%s>(a.pick(%d));" % (n, len(d.variants)))
        else:
            w("    switch (a.pick(%d)) {" % len(d.variants))
            for v in d.variants:
                p = variant_type(d, v)
                w("        case %d: {" % v.index)
                w("            %s x;" % p)
                if v.shape == "wrap":
                    w("            arbitrary(a, x);")
                for f in v.fields:
                    w("            arbitrary(a, x.%s);" % f.cpp)
                w("            value = %s::make_%s(std::move(x));" % (n, snake(v.name)))
                w("            return;")
                w("        }")
            w("        default: return;")
            w("    }")
        w("}")
        w("")
    return source_end(w, schema, o)


def emit_aggregate(name, namespace, schemas, prefix_of):
    o = []
    w = o.append
    w("// Generated by tools/modelgen. Do not edit: change the schema.")
    w('#include "velmora/model/model.hpp"')
    for s in schemas:
        w('#include "%s"' % header_path(s, prefix_of))
    w("")
    w("namespace %s {" % namespace)
    w("")
    w("// Every model type of this library, for lookups by name.")
    w("std::span<const ::velmora::model::TypeInfo* const> %s() {" % name)
    w("    static const ::velmora::model::TypeInfo* const types[] = {")
    for s in schemas:
        for d in s.decls:
            w("        &%s::%s_type_info," % (s.namespace, d.snake))
    w("    };")
    w("    return types;")
    w("}")
    w("")
    w("}  // namespace %s" % namespace)
    w("")
    return "\n".join(o)


def emit_aggregate_header(name, namespace):
    return "\n".join([
        "// Generated by tools/modelgen. Do not edit: change the schema.",
        "#pragma once",
        "",
        "#include <span>",
        "",
        '#include "velmora/model/model.hpp"',
        "",
        "namespace %s {" % namespace,
        "",
        "// Every model type of this library, for lookups by name.",
        "std::span<const ::velmora::model::TypeInfo* const> %s();" % name,
        "",
        "}  // namespace %s" % namespace,
        "",
    ])


# ------------------------------------------------------------------------------------------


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


SCHEMAS = {}


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--aggregate", required=True, help="namespace::function of the type list")
    ap.add_argument("schemas", nargs="+")
    args = ap.parse_args(argv)

    root = os.path.abspath(args.root)
    prefix_of = include_prefix

    try:
        mine = []
        for path in args.schemas:
            rel = os.path.relpath(os.path.abspath(path), root)
            mine.append(load(root, rel, SCHEMAS))
        resolve(SCHEMAS)
        for s in mine:
            base = os.path.join(args.out, "src", s.stem)
            write_if_changed(os.path.join(args.out, header_path(s, prefix_of)),
                             emit_header(s, prefix_of))
            write_if_changed(base + "_core.cpp", emit_core(s, prefix_of))
            write_if_changed(base + "_arbitrary.cpp", emit_arbitrary(s, prefix_of))
            write_if_changed(base + "_builders.cpp", emit_builders(s, prefix_of))
            write_if_changed(base + "_json.cpp", emit_json.emit_source(s, header_path(s, prefix_of)))
        ns, _, fn = args.aggregate.rpartition("::")
        write_if_changed(os.path.join(args.out, "src", "model_types.cpp"),
                         emit_aggregate(fn, ns, mine, prefix_of))
        write_if_changed(os.path.join(args.out, include_prefix(mine[0]), "types.hpp"),
                         emit_aggregate_header(fn, ns))
    except SchemaError as e:
        print("modelgen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
