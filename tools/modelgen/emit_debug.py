"""Debug text of the generated types: `write_debug` (the one-line form: `Name { a: .., b: .. }`,
`Variant(..)`, masked and hand-written fields) and `debug_text`, defined in `X_core.cpp`."""

from cpp import cpp_string, variant_switch
from schema import snake


def emit_decls(w, d):
    n = d.name
    w("void write_debug(::velmora::model::DebugOut& out, const %s& value);" % n)
    w("std::string debug_text(const %s& value);" % n)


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


def emit_write_debug(w, d):
    """`write_debug` of a record, newtype, enum or union."""
    n, s = d.name, d.snake
    if d.kind == "record" and d.newtype:
        w("void write_debug(::velmora::model::DebugOut& out, const %s& value) {" % n)
        w('    out.raw(%s);' % cpp_string(d.debug_name + "("))
        w("    write_debug(out, value.value);")
        w('    out.raw(")");')
        w("}")
        w("")
    elif d.kind == "record":
        w("void write_debug(::velmora::model::DebugOut& out, const %s& value) {" % n)
        if not d.fields:
            w("    (void)value;")
        debug_fields(w, d.debug_name, d.fields, "value.", "    ")
        w("}")
        w("")
    elif d.kind == "enum":
        w("void write_debug(::velmora::model::DebugOut& out, %s value) {" % ("const %s&" % n))
        w("    out.raw(%s_type_info.variants[static_cast<std::size_t>(value)].name);" % s)
        w("}")
        w("")
    else:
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


def emit_debug_text(w, d):
    w("std::string debug_text(const %s& value) {" % d.name)
    w("    std::string text;")
    w("    ::velmora::model::DebugOut out(text);")
    w("    write_debug(out, value);")
    w("    return text;")
    w("}")
    w("")
