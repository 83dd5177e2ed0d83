#include "velmora/model/json.hpp"

namespace velmora::model {

void write_sorted(json::Writer& w, const json::Value& v) {
    json::Value copy = v;
    copy.sort_objects();
    w.value(copy);
}

void write_sorted(json::Writer& w, const json::RawValue& v) {
    auto tree = json::parse(v.text());
    if (tree) {
        w.value(*tree);
    } else {
        w.raw(v.text());
    }
}

void write_debug(DebugOut& out, const json::RawValue& v) {
    auto content = json::parse_content(v.text());
    out.raw(content ? content->to_text() : std::string(v.text()));
}

void arbitrary(Arbitrary& a, json::RawValue& v) {
    json::Value value;
    arbitrary(a, value);
    v = json::RawValue(value.to_text());
}

void write_debug(DebugOut& out, const json::Value& v) {
    out.raw(v.to_text());
}

void arbitrary(Arbitrary& a, json::Value& v) {
    static constexpr std::string_view kKinds[] = {"exit", "request.undo", "project.create"};
    v = json::Value::object();
    v.insert("kind", json::Value(std::string(kKinds[a.pick(std::size(kKinds))])));
    if (a.boolean()) v.insert("transaction", json::Value::from_u64(a.pick(100)));
    if (a.boolean()) v.insert("name", json::Value(a.text()));
}

std::string check_round_trips(std::span<const TypeInfo* const> types, int seeds) {
    static constexpr ReadPath kPaths[] = {ReadPath::Text, ReadPath::Value, ReadPath::Buffered,
                                          ReadPath::Erased};
    static constexpr WriteStyle kStyles[] = {WriteStyle::Declared, WriteStyle::Sorted,
                                             WriteStyle::Pretty};
    std::string failures;
    int count = 0;
    for (const TypeInfo* type : types) {
        for (int seed = 1; seed <= seeds; ++seed) {
            for (ReadPath path : kPaths) {
                for (WriteStyle style : kStyles) {
                    std::string diff = type->ops->round_trip(std::uint64_t(seed), path, style);
                    if (!diff.empty() && ++count <= 3) {
                        failures += std::string(type->name) + " seed " + std::to_string(seed) +
                                    " path " + std::to_string(int(path)) + " style " +
                                    std::to_string(int(style)) + ": " + diff + "\n";
                    }
                }
            }
            auto [text, debug] = type->ops->arbitrary_json(std::uint64_t(seed));
            auto tree = json::parse(text);
            auto sorted = type->ops->rewrite(text, ReadPath::Text, WriteStyle::Sorted);
            if ((!tree || !sorted || tree->to_text() != *sorted) && ++count <= 3) {
                failures += std::string(type->name) + " seed " + std::to_string(seed) +
                            ": sorted form differs from the value tree of " + text + "\n";
            }
        }
    }
    return failures;
}

}  // namespace velmora::model
