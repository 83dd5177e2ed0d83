#include "velmora/store_core/update.hpp"

namespace velmora::store {

void write_debug(model::DebugOut& out, const StoreUpdate& update) {
    if (update.is_patch()) {
        out.raw("Patch(");
        model::write_debug(out, update.as_patch());
    } else {
        out.raw("History(");
        write_debug(out, update.as_history());
    }
    out.raw(")");
}

std::string debug_text(const StoreUpdate& update) {
    std::string text;
    model::DebugOut out(text);
    write_debug(out, update);
    return text;
}

}  // namespace velmora::store
