"""Resolution of loaded schemas: every named type to its declaration (within what a schema
imports or forwards), patch twins derived from their nodes, builders checked against the
envelope types they need."""

from schema import Field, SchemaError, TypeRef, include_prefix, snake


def resolve(schemas):
    """Resolves every schema loaded (`schemas`: by path) in place; returns the declarations by
    name."""
    table = {}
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
        s.imported = [schemas[imp] for imp in s.imports]
        s.forward_decls = [forwards[name] for name, _, _ in s.forwards]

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
                    if d.tag is not None and (v.wrapped.kind != "named" or
                                              v.wrapped.decl.kind != "record"):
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
