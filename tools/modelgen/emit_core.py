"""The core source of a schema (`X_core.cpp`): type information, field and tag matchers, the
special members of unions, equality, ordering and box operations, with the debug text and the
patch operations that live in the same file."""

import emit_debug
import emit_patches
from cpp import cpp_string, source_end, source_start, variant_type, wraps_record
from schema import header_path, snake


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
                v.wrapped.decl.fields if wraps_record(v) else [])
            names.append(field_infos(w, "k_%s_%s_fields" % (s, snake(v.name)), fl))
        w("constexpr ::velmora::model::VariantInfo k_%s_variants[] = {" % s)
        for v, fl in zip(d.variants, names):
            shape = {"unit": "Unit", "struct": "Struct", "wrap": "Wrap"}[v.shape]
            wrapped = cpp_string(repr(v.wrapped)) if v.wrapped else '""'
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


def fields_equal(fields, a, b):
    if not fields:
        return "true"
    return " &&\n           ".join("%s%s == %s%s" % (a, f.cpp, b, f.cpp) for f in fields)


def emit_source(schema):
    o = []
    w = o.append
    source_start(w, schema, header_path(schema), std=("algorithm", "new", "utility"))
    for d in schema.decls:
        if d.patch_of is not None:
            emit_patches.emit_patch_ops(w, d)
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
            emit_debug.emit_write_debug(w, d)
        elif d.kind == "record":
            field_matcher(w, "match_%s_field" % s, d.fields)
            w("bool operator==(const %s& a, const %s& b) {" % (n, n))
            if not d.fields:
                w("    (void)a;")
                w("    (void)b;")
            w("    return %s;" % fields_equal(d.fields, "a.", "b."))
            w("}")
            w("")
            emit_debug.emit_write_debug(w, d)
        elif d.kind == "enum":
            emit_tag_matchers(w, d)
            w("std::string_view %s_tag(%s value) noexcept {" % (s, n))
            w("    return %s_type_info.variants[static_cast<std::size_t>(value)].wire;" % s)
            w("}")
            w("")
            emit_debug.emit_write_debug(w, d)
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
            emit_debug.emit_write_debug(w, d)
        emit_debug.emit_debug_text(w, d)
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
