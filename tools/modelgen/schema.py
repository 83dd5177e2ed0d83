"""The schema language: primitive types, the declarations a schema file makes, the tokenizer and
the parser, and loading a schema with everything it imports. Names are checked by resolve.py."""

import os
import re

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
    "raw": "::velmora::json::RawValue",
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

    def __init__(self, kind, name=None, arg=None, first=None):
        self.kind = kind  # "prim", "named", "optional", "list", "map", "box", "shared", "pair"
        self.name = name
        self.arg = arg
        self.first = first  # a pair's first element (a TypeRef)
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
        # `@widen`: its f32 values are written as the f64 each widens to (17 digits for 0.1f),
        # the text a value tree of doubles gives; they read back to the same f32.
        self.widen = "widen" in annotations
        self.wrapped = wrapped  # TypeRef of a record, or of any type in an external union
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
        # `@debug_name("Scene")` (records): the name the debug text prints in place of its own.
        self.debug_name = annotations.get("debug_name", name)
        self.patch_of = None  # for a patch twin: the name, then the declaration, of its node
        # A record with one unnamed field (`record Name(T);`): its only field, named `value`.
        self.newtype = False
        self.ordered = "ordered" in annotations
        # A record written with an entry naming itself first (`@self_tag("kind")`).
        self.self_tag = annotations.get("self_tag")
        # `@single_key` (external unions): an object of other than one member, or a value of
        # another kind, fails alike on every read path (IPC envelopes).
        self.single_key = "single_key" in annotations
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
        # Set by resolution: the imported schemas and the forwarded declarations, in order.
        self.imported = []
        self.forward_decls = []


def snake(name):
    s = re.sub(r"([A-Z]+)([A-Z][a-z])", r"\1_\2", name)
    s = re.sub(r"([a-z0-9])([A-Z])", r"\1_\2", s)
    return s.lower()


def include_prefix(schema):
    """desktop/<area>/velmora-<lib>/model/X.model -> velmora/<lib>/model; the program's own
    model, desktop/velmora/model/X.model -> velmora/app/model"""
    parts = schema.rel.replace(os.sep, "/").split("/")
    if parts[:3] == ["desktop", "velmora", "model"]:
        return "velmora/app/model"
    for p in parts:
        if p.startswith("velmora-"):
            return "velmora/%s/model" % p[len("velmora-"):].replace("-", "_")
    raise SchemaError("%s: a schema must live in a velmora-<lib> directory" % schema.rel)


def header_path(schema):
    """Where the schema's generated header is included from."""
    return "%s/%s.hpp" % (include_prefix(schema), schema.stem)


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
            if name not in ("wire", "masked", "debug", "erased", "doc", "ordered",
                            "widen", "self_tag", "single_key", "debug_name"):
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
        elif name == "pair":
            # A two-element array of any two types (`pair<i32, i32>`, `pair<list<string>, T>`).
            self.expect("<")
            first = self.type_ref()
            self.expect(",")
            t = TypeRef("pair", arg=self.type_ref(), first=first)
            self.expect(">")
        elif name in PRIMITIVES:
            t = TypeRef("prim", name)
            if name == "usize" and (self.peek("?") or self.peek(">") or self.peek(",")):
                raise SchemaError("%s:%d: usize stands only as a field's whole type" %
                                  (self.schema.rel, self.peek()[2]))
        else:
            # A name may be qualified by its namespace (`velmora::render::VideoMetadata`), which
            # a schema must do where two namespaces it sees declare the name.
            while self.peek("::"):
                self.next()
                name += "::" + self.ident()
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
        if d.self_tag is not None and (not isinstance(d.self_tag, str) or d.newtype or
                                       d.self_tag in [f.name for f in d.fields]):
            raise SchemaError("%s:%d: @self_tag(\"key\") needs a record of named fields "
                              "without that key" % (self.schema.rel, line))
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
        if d.single_key and d.tag is not None:
            raise SchemaError("%s:%d: @single_key needs an external union"
                              % (self.schema.rel, self.peek()[2]))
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
                    # A record (its fields stand beside the tag), or in an external union any
                    # field type (`Custom(u32)`, `Owned(list<f32>)`: {"Custom":6}).
                    wrapped = self.type_ref()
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
