"""JSON readers and writers of the generated model types, on top of the JSON core
(velmora/json/reader.hpp and writer.hpp): a field table plus one call per record, a tag table
plus one call per union, writers in declaration order and in byte-sorted key order."""

from cpp import (cpp_string, source_end, source_start, variant_switch, variant_type,
                 wraps_record)
from schema import header_path, snake


def emit_decls(w, d):
    n = d.name
    w("bool read(::velmora::json::Reader& r, %s& out);" % n)
    w("void write(::velmora::json::Writer& w, const %s& value);" % n)
    w("// Every object with its keys in byte order, as a value tree lists them.")
    w("void write_sorted(::velmora::json::Writer& w, const %s& value);" % n)


def sorted_call(t, expr):
    """The call that writes `expr` of type t with sorted keys."""
    if t.kind == "named":
        return "write_sorted(w, %s);" % expr
    if t.kind == "prim":
        if t.name in ("json", "raw"):
            return "::velmora::model::write_sorted(w, %s);" % expr
        return "write(w, %s);" % expr
    return "::velmora::model::write_sorted(w, %s);" % expr


def read_call(t, expr):
    if t.kind == "prim" and t.name == "usize":
        return "::velmora::json::read_usize(r, %s)" % expr
    if t.kind == "optional" and t.arg.kind == "optional":
        return "::velmora::json::read_patch_field(r, %s)" % expr
    return "read(r, %s)" % expr


def presence(f, patch):
    """Every entry of a patch twin may be left out, also at the end of its sequence form."""
    if f.op or patch:
        return "Defaulted"
    return "Optional" if f.type.kind == "optional" else "Required"


def record_table(w, cname, tname, expecting, fields, matcher, patch=False):
    """A json::Record for `fields` of the C++ type `tname`; returns its name or None."""
    if not fields:
        return None
    w("constexpr ::velmora::json::Field %s_fields[] = {" % cname)
    for f in fields:
        w("    {%s, ::velmora::json::Presence::%s," % (cpp_string(f.wire), presence(f, patch)))
        w("     [](::velmora::json::Reader& r, void* p) {")
        w("         return %s;" % read_call(f.type, "static_cast<%s*>(p)->%s" % (tname, f.cpp)))
        w("     }},")
    w("};")
    n = len(fields)
    length = "%s with %d element%s" % (expecting, n, "" if n == 1 else "s")
    w("constexpr ::velmora::json::Record %s{%s, %s, %s_fields, %d, &%s};" %
      (cname, cpp_string(expecting), cpp_string(length), cname, n, matcher))
    return cname


def write_members(w, pairs, sorted_keys, indent="    "):
    """pairs: (wire, type or None for a literal tag, expression)."""
    if sorted_keys:
        pairs = sorted(pairs, key=lambda p: p[0].encode("utf-8"))
    for p in pairs:
        wire, t, expr = p[:3]
        op = len(p) > 3 and p[3]
        skip = len(p) > 4 and p[4]
        ind = indent
        if op:
            # A patch operation: left out when empty.
            w("%sif (!%s.empty()) {" % (indent, expr))
            ind = indent + "    "
        elif t is not None and (is_patch_field(t) or skip):
            # A patch field: absent = unchanged (left out), null = cleared, else the value.
            w("%sif (%s) {" % (indent, expr))
            ind = indent + "    "
            expr = "*" + expr
            t = t.arg
        w("%sw.key(%s);" % (ind, cpp_string(wire)))
        if t is None:
            w("%sw.string(%s);" % (ind, cpp_string(expr)))
        elif sorted_keys:
            w("%s%s" % (ind, sorted_call(t, "(%s)" % expr)))
        else:
            w("%swrite(w, %s);" % (ind, expr))
        if ind != indent:
            w("%s}" % indent)


def is_patch_field(t):
    return t.kind == "optional" and t.arg.kind == "optional"


def variant_fields(v):
    if v.shape == "struct":
        return v.fields
    if wraps_record(v):
        return v.wrapped.decl.fields
    return []


def emit_newtype(w, d):
    """A record of one unnamed field has that field's JSON form (an order key is its text)."""
    n, t = d.name, d.fields[0].type
    w("bool read(::velmora::json::Reader& r, %s& out) {" % n)
    w("    return %s;" % read_call(t, "out.value"))
    w("}")
    w("")
    w("void write(::velmora::json::Writer& w, const %s& value) {" % n)
    w("    write(w, value.value);")
    w("}")
    w("")
    w("void write_sorted(::velmora::json::Writer& w, const %s& value) {" % n)
    w("    %s" % sorted_call(t, "value.value"))
    w("}")
    w("")


def emit_record(w, d):
    n, s = d.name, d.snake
    if d.newtype:
        return emit_newtype(w, d)
    w("namespace {")
    table = record_table(w, "k_%s_json" % s, n, "struct " + n, d.fields, "match_%s_field" % s,
                         d.patch_of is not None)
    w("}  // namespace")
    w("")
    w("bool read(::velmora::json::Reader& r, %s& out) {" % n)
    if table:
        w("    return ::velmora::json::read_record(r, %s, &out);" % table)
    else:
        w("    (void)out;")
        w("    return ::velmora::json::read_empty_record(r, %s);" % cpp_string("struct " + n))
    w("}")
    w("")
    for fn, sk in (("write", False), ("write_sorted", True)):
        w("void %s(::velmora::json::Writer& w, const %s& value) {" % (fn, n))
        if not d.fields:
            w("    (void)value;")
        w("    w.begin_object();")
        # A self-tagged record names itself in an entry that readers skip like any unknown key.
        tag = [(d.self_tag, None, d.name)] if d.self_tag is not None else []
        write_members(w, tag + [(f.wire, f.type, "value." + f.cpp, f.op, d.patch_of is not None)
                                for f in d.fields], sk)
        w("    w.end_object();")
        w("}")
        w("")


def emit_union(w, d):
    n, s = d.name, d.snake
    if d.tag is None:
        return emit_external_union(w, d)
    w("namespace {")
    w("constexpr std::string_view k_%s_tags[] = {" % s)
    for v in d.variants:
        w("    %s," % cpp_string(v.wire))
    w("};")
    w("constexpr ::velmora::json::Union k_%s_union{%s, %s, %s, k_%s_tags, %d};" %
      (s, cpp_string(n), cpp_string("internally tagged enum " + n), cpp_string(d.tag),
       s, len(d.variants)))
    for v in d.variants:
        sv = snake(v.name)
        if v.shape == "struct":
            record_table(w, "k_%s_%s_json" % (s, sv), "%s::%s" % (n, v.name),
                         "struct variant %s::%s" % (n, v.name), v.fields,
                         "match_%s_%s_field" % (s, sv))
    w("constexpr ::velmora::json::Variant k_%s_variants_json[] = {" % s)
    for v in d.variants:
        sv = snake(v.name)
        w("    {[](::velmora::json::Reader& body, void* out) {")
        if v.shape == "unit":
            w("         if (!::velmora::json::read_unit_variant(body, %s)) return false;" %
              cpp_string("unit variant %s::%s" % (n, v.name)))
            if d.kind == "enum":
                w("         *static_cast<%s*>(out) = %s::%s;" % (n, n, v.name))
            else:
                w("         *static_cast<%s*>(out) = %s::make_%s({});" % (n, n, sv))
            w("         return true;")
        else:
            p = variant_type(d, v)
            w("         %s x;" % p)
            if v.shape == "struct" and not v.fields:
                w("         if (!::velmora::json::read_empty_record(body, %s)) return false;" %
                  cpp_string("struct variant %s::%s" % (n, v.name)))
            elif v.shape == "struct":
                w("         if (!::velmora::json::read_record(body, k_%s_%s_json, &x)) return false;"
                  % (s, sv))
            else:
                w("         if (!read(body, x)) return false;")
            w("         *static_cast<%s*>(out) = %s::make_%s(std::move(x));" % (n, n, sv))
            w("         return true;")
        w("     }},")
    w("};")
    w("}  // namespace")
    w("")
    w("bool read(::velmora::json::Reader& r, %s& out) {" % n)
    w("    return ::velmora::json::read_union(r, k_%s_union, k_%s_variants_json, &out);" % (s, s))
    w("}")
    w("")
    for fn, sk in (("write", False), ("write_sorted", True)):
        if d.kind == "enum":
            w("void %s(::velmora::json::Writer& w, const %s& value) {" % (fn, n))
            w("    w.begin_object();")
            w("    w.key(%s);" % cpp_string(d.tag))
            w("    w.string(%s_tag(value));" % s)
            w("    w.end_object();")
            w("}")
            w("")
            continue
        w("void %s(::velmora::json::Writer& w, const %s& value) {" % (fn, n))
        w("    w.begin_object();")

        def members_case(v, sk=sk):
            fields = variant_fields(v)
            if fields:
                w("            const auto& x = value.as_%s();" % snake(v.name))
            twin = v.shape == "wrap" and v.wrapped.decl.patch_of is not None
            pairs = [(d.tag, None, v.wire)] + [(f.wire, f.type, "x." + f.cpp, f.op, twin)
                                               for f in fields]
            write_members(w, pairs, sk, "            ")

        variant_switch(w, d, members_case)
        w("    w.end_object();")
        w("}")
        w("")


def emit_external_union(w, d):
    n, s = d.name, d.snake
    w("namespace {")
    w("constexpr std::string_view k_%s_tags[] = {" % s)
    for v in d.variants:
        w("    %s," % cpp_string(v.wire))
    w("};")
    w("constexpr ::velmora::json::Union k_%s_union{%s, %s, \"\", k_%s_tags, %d%s};" %
      (s, cpp_string(n), cpp_string("enum " + n), s, len(d.variants),
       ", true" if d.single_key else ""))
    for v in d.variants:
        sv = snake(v.name)
        if v.shape == "struct":
            if v.fields:
                record_table(w, "k_%s_%s_json" % (s, sv), "%s::%s" % (n, v.name),
                             "struct variant %s::%s" % (n, v.name), v.fields,
                             "match_%s_%s_field" % (s, sv))
            else:
                text = "struct variant %s::%s" % (n, v.name)
                w("constexpr ::velmora::json::Record k_%s_%s_json{%s, %s, nullptr, 0, nullptr};" %
                  (s, sv, cpp_string(text), cpp_string(text + " with 0 elements")))
    w("constexpr ::velmora::json::ExternalVariant k_%s_variants_json[] = {" % s)
    for v in d.variants:
        sv = snake(v.name)
        w("    {[](::velmora::json::Reader& r, bool has_body, void* out) {")
        if v.shape == "unit":
            w("         if (!::velmora::json::read_external_unit(r, has_body)) return false;")
            if d.kind == "enum":
                w("         *static_cast<%s*>(out) = %s::%s;" % (n, n, v.name))
            else:
                w("         *static_cast<%s*>(out) = %s::make_%s({});" % (n, n, sv))
        else:
            p = variant_type(d, v)
            w("         %s x;" % p)
            if v.shape == "struct":
                w("         if (!::velmora::json::read_external_struct(r, has_body, k_%s_%s_json, &x))"
                  % (s, sv))
                w("             return false;")
            else:
                w("         if (!has_body) return ::velmora::json::external_body_missing(r, "
                  "\"newtype variant\");")
                w("         if (!%s) return false;" % read_call(v.wrapped, "x"))
            w("         *static_cast<%s*>(out) = %s::make_%s(std::move(x));" % (n, n, sv))
        w("         return true;")
        if v.shape == "wrap" and v.wrapped.kind == "prim" and v.wrapped.name == "raw":
            # A raw body is handed over whole (single-key unions take it before reading).
            w("     },")
            w("     [](::velmora::json::RawValue& body, void* out) {")
            w("         *static_cast<%s*>(out) = %s::make_%s(std::move(body));" % (n, n, sv))
            w("         return true;")
        w("     }},")
    w("};")
    w("}  // namespace")
    w("")
    w("bool read(::velmora::json::Reader& r, %s& out) {" % n)
    w("    return ::velmora::json::read_external_union(r, k_%s_union, k_%s_variants_json, &out);"
      % (s, s))
    w("}")
    w("")
    for fn, sk in (("write", False), ("write_sorted", True)):
        w("void %s(::velmora::json::Writer& w, const %s& value) {" % (fn, n))
        if d.kind == "enum":
            w("    w.string(%s_tag(value));" % s)
            w("}")
            w("")
            continue

        def external_case(v, fn=fn, sk=sk):
            if v.shape == "unit":
                w("            w.string(%s);" % cpp_string(v.wire))
                return
            w("            const auto& x = value.as_%s();" % snake(v.name))
            w("            w.begin_object();")
            w("            w.key(%s);" % cpp_string(v.wire))
            if v.shape == "wrap" and v.widen:
                w("            ::velmora::model::write_widened(w, x);")
            elif v.shape == "wrap" and sk:
                w("            %s" % sorted_call(v.wrapped, "x"))
            elif v.shape == "wrap":
                w("            write(w, x);")
            else:
                w("            w.begin_object();")
                write_members(w, [(f.wire, f.type, "x." + f.cpp) for f in v.fields], sk,
                              "            ")
                w("            w.end_object();")
            w("            w.end_object();")

        variant_switch(w, d, external_case)
        w("}")
        w("")


def emit_ops(w, d):
    n, s = d.name, d.snake
    w("namespace {")
    w("::velmora::Result<%s> read_%s_json(std::string_view text, ::velmora::model::ReadPath path) {"
      % (n, s))
    w("    return ::velmora::model::read_json<%s>(text, path);" % n)
    w("}")
    w("")
    w("void write_%s_json(::velmora::json::Writer& w, const %s& v, bool sorted) {" % (s, n))
    w("    if (sorted) {")
    w("        write_sorted(w, v);")
    w("    } else {")
    w("        write(w, v);")
    w("    }")
    w("}")
    w("")
    w("::velmora::Result<std::string> %s_read_debug(std::string_view text,"
      " ::velmora::model::ReadPath path) {" % s)
    w("    auto v = read_%s_json(text, path);" % s)
    w("    if (!v) return std::move(v).error();")
    w("    return debug_text(*v);")
    w("}")
    w("")
    w("::velmora::Result<std::string> %s_rewrite(std::string_view text,"
      " ::velmora::model::ReadPath path, ::velmora::model::WriteStyle style) {" % s)
    w("    auto v = read_%s_json(text, path);" % s)
    w("    if (!v) return std::move(v).error();")
    w("    return ::velmora::model::write_json(*v, style, &write_%s_json);" % s)
    w("}")
    w("")
    w("std::pair<std::string, std::string> %s_arbitrary_json(std::uint64_t seed) {" % s)
    w("    ::velmora::model::Arbitrary a(seed);")
    w("    %s v{};" % n)
    w("    arbitrary(a, v);")
    w("    return {::velmora::model::write_json(v, ::velmora::model::WriteStyle::Declared,"
      " &write_%s_json), debug_text(v)};" % s)
    w("}")
    w("")
    w("std::string %s_round_trip(std::uint64_t seed, ::velmora::model::ReadPath path,"
      " ::velmora::model::WriteStyle style) {" % s)
    w("    ::velmora::model::Arbitrary a(seed);")
    w("    %s v{};" % n)
    w("    arbitrary(a, v);")
    w("    std::string text = ::velmora::model::write_json(v, style, &write_%s_json);" % s)
    w("    auto back = read_%s_json(text, path);" % s)
    w("    if (!back) return \"read failed: \" + back.error().message() + \"\\n\" + text;")
    w("    if (!(*back == v)) {")
    w("        return \"not equal after reading back:\\n\" + text + \"\\n\" + debug_text(v) +"
      " \"\\n\" + debug_text(*back);")
    w("    }")
    w("    return {};")
    w("}")
    w("}  // namespace")
    w("")
    w("const ::velmora::model::TypeOps %s_ops{&%s_read_debug, &%s_rewrite, &%s_arbitrary_json,"
      " &%s_round_trip};" % (s, s, s, s, s))
    w("")


def emit_source(schema):
    o = []
    w = o.append
    source_start(w, schema, header_path(schema), std=("utility",), own=("velmora/model/json.hpp",))
    for d in schema.decls:
        w("// %s" % d.name)
        if d.kind == "record":
            emit_record(w, d)
        else:
            emit_union(w, d)
        emit_ops(w, d)
    return source_end(w, schema, o)
