"""Arbitrary values of the generated types for round-trip tests (`X_arbitrary.cpp`)."""

from cpp import source_end, source_start, variant_type
from schema import header_path, snake


def emit_decls(w, d):
    w("void arbitrary(::velmora::model::Arbitrary& a, %s& value);" % d.name)


def emit_source(schema):
    o = []
    w = o.append
    source_start(w, schema, header_path(schema))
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

