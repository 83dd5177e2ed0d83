"""Resolution of loaded schemas: every named type to its declaration (within what a schema
imports or forwards), patch twins derived from their nodes, builders checked against the
envelope types they need."""

from schema import Field, SchemaError, TypeRef, include_prefix, snake


def resolve(schemas):
    """Resolves every schema loaded (`schemas`: by path) in place; returns the declarations by
    qualified name. Two namespaces may declare the same name; a schema that sees both writes the
    one it means qualified (`velmora::render::VideoMetadata`)."""
    table = {}
    by_name = {}
    for s in schemas.values():
        for d in s.decls:
            if d.qual in table:
                raise SchemaError("%s: type %s is declared twice" % (s.rel, d.name))
            table[d.qual] = d
            by_name.setdefault(d.name, []).append(d)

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
                node = lookup(s, vis, table, by_name, d.patch_of)
                if node is None or node.kind != "record":
                    raise SchemaError("%s: patch of unknown record %s" % (s.rel, d.patch_of))
                d.patch_of = node
                patches.append(d)

        forwards = {}
        for name, path, line in s.forwards:
            d = next((x for x in schemas[path].decls if x.name == name), None)
            if d is None or d.kind == "enum":
                raise SchemaError("%s:%d: %s is no record or union of %s" % (s.rel, line, name, path))
            if include_prefix(d.schema) != include_prefix(s):
                raise SchemaError("%s:%d: %s belongs to another library" % (s.rel, line, name))
            forwards[name] = d
        s.imported = [schemas[imp] for imp in s.imports]
        s.forward_decls = [forwards[name] for name, _, _ in s.forwards]

        def fix(t, boxed=False):
            if t.kind == "named":
                d = forwards.get(t.name)
                if d is not None and d.schema.rel not in vis:
                    if not boxed:
                        raise SchemaError("%s: %s is only declared here: hold it in box<>" %
                                          (s.rel, t.name))
                    d.forwarded = True
                else:
                    d = lookup(s, vis, table, by_name, t.name)
                    if d is None:
                        raise SchemaError("%s: unknown type %s" % (s.rel, t.name))
                t.decl = d
            else:
                if t.first is not None:
                    fix(t.first)
                if t.arg is not None:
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
        vis = visible(s)
        s.builders = [resolve_builder(s, lambda n: lookup(s, vis, table, by_name, n), name, line)
                      for name, line in s.builders]
    return table


def lookup(s, vis, table, by_name, name):
    """The declaration a name in schema `s` (which sees the schemas `vis`) stands for, or None.
    A qualified name is taken as it stands. A plain name is the schema's own declaration, else
    the one declared in the schema's namespace, else the only one visible; a name that several
    visible namespaces declare must be qualified."""
    if "::" in name:
        d = table.get("::" + name.lstrip(":"))
        return d if d is not None and d.schema.rel in vis else None
    seen = [d for d in by_name.get(name, ()) if d.schema.rel in vis]
    for pick in ([d for d in seen if d.schema is s],
                 [d for d in seen if d.schema.namespace == s.namespace], seen):
        if len(pick) == 1:
            return pick[0]
        if len(pick) > 1:
            raise SchemaError("%s: type %s is ambiguous (%s): write it qualified" %
                              (s.rel, name, ", ".join(sorted(d.qual[2:] for d in pick))))
    return None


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


def resolve_builder(s, find, name, line):
    if isinstance(name, Builder):
        return name
    node = find(name)
    patch = find(name + "Patch")
    scope = find(name + "Scope")
    if node is None or patch is None or patch.patch_of is not node:
        raise SchemaError("%s:%d: builder of %s needs `patch %s;`" % (s.rel, line, name, name))
    if scope is None or scope.kind != "record":
        raise SchemaError("%s:%d: builder of %s needs a record %sScope" % (s.rel, line, name, name))
    envelopes = {env: find(env) for env in ("GenericPatch", "PatchKind", "Scope")}
    for env, d in envelopes.items():
        if d is None:
            raise SchemaError("%s:%d: builders need %s" % (s.rel, line, env))
    for union, payload in (("PatchKind", patch), ("Scope", scope)):
        if not any(v.name == name and v.wrapped is not None and v.wrapped.decl is payload
                   for v in envelopes[union].variants):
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
                TypeRef("list", arg=TypeRef("pair", arg=t.arg, first=TypeRef("prim", "u32"))),
                op=True)
            add(f.name + "_lremove", f.wire + "_lremove",
                TypeRef("list", arg=TypeRef("prim", "u32")), op=True)
            add(f.name + "_lappend", f.wire + "_lappend", t, op=True)
            add(f.name, f.wire, whole)
        else:
            add(f.name, f.wire, whole, masked=f.masked)
    return out
