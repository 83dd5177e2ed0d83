#include "velmora/model/json.hpp"

namespace velmora::model {

void write_sorted(json::Writer& w, const json::Value& v) {
    json::Value copy = v;
    copy.sort_objects();
    w.value(copy);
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

}  // namespace velmora::model
