#include "velmora/shared_pool/buffer_ref.hpp"

#include "velmora/shared_pool/shared_memory.hpp"

namespace velmora::shared_pool {

std::string format_pool_name(std::string_view scope, std::uint64_t size, std::uint64_t index) {
    std::string name;
    name.reserve(scope.size() + 42);
    name.append(scope);
    name += '_';
    name += std::to_string(size);
    name += '_';
    name += std::to_string(index);
    return name;
}

std::string pool_name(const SharedBufferRef& ref) {
    return format_pool_name(ref.scope, ref.size, ref.index);
}

Status validate_pool_scope(std::string_view scope) {
    if (scope.find(':') != std::string_view::npos) return Err("Scope cannot contain ':'");
    if (scope.find('_') != std::string_view::npos) return Err("Scope cannot contain '_'");
    return {};
}

Status validate_section_scope(std::string_view scope) {
    TRY(validate_pool_scope(scope));
    if (scope.find('/') != std::string_view::npos) return Err("Scope cannot contain '/'");
    if (scope.find('\0') != std::string_view::npos) return Err("Scope cannot contain NUL");
    return {};
}

Result<SharedBufferRef> new_shared_buffer_ref(std::string_view scope, std::uint64_t size,
                                              std::uint64_t index, std::uint32_t version) {
    TRY(validate_pool_scope(scope));
    return SharedBufferRef{std::string(scope), size, index, version};
}

Status validate_foreign_buffer_ref(const SharedBufferRef& ref) {
    const auto invalid = [](std::string why) {
        return Err(Error("Invalid shared buffer reference", Error(std::move(why))));
    };
    if (auto scope_ok = validate_section_scope(ref.scope); !scope_ok)
        return invalid(scope_ok.error().message());
    if (ref.size > kMaxPayloadSize)
        return invalid("Size " + std::to_string(ref.size) + " is larger than a section can be");
    return {};
}

}  // namespace velmora::shared_pool
