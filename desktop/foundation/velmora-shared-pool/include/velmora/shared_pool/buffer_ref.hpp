#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"
#include "velmora/shared_pool/model/buffer_ref.hpp"

namespace velmora::shared_pool {

// SharedBufferRef {scope, size, index, version} is a model type (model/buffer_ref.model): its
// `==`, debug text and JSON readers and writers are generated with it.

// scope "_" size "_" index, the key text of the buffer.
std::string pool_name(const SharedBufferRef& ref);

// Fails with "Scope cannot contain ':'" or "Scope cannot contain '_'" (':' is looked for
// first, over the whole scope). An empty scope is accepted.
Result<SharedBufferRef> new_shared_buffer_ref(std::string_view scope, std::uint64_t size,
                                              std::uint64_t index, std::uint32_t version);

// The scope rule of new_shared_buffer_ref, without building a reference.
Status validate_pool_scope(std::string_view scope);

// The pool rule plus what a shared-memory name cannot hold ('/' and NUL).
Status validate_section_scope(std::string_view scope);

// scope "_" size "_" index.
std::string format_pool_name(std::string_view scope, std::uint64_t size, std::uint64_t index);

// Checks a reference that arrived from another process before anything is derived from it:
// the scope must follow the pool rule and must not hold '/' or NUL (it becomes part of a
// shared-memory name), and the size must leave room for the section header. A size of 0 is
// left to the opening step, which reports it on its own.
Status validate_foreign_buffer_ref(const SharedBufferRef& ref);

}  // namespace velmora::shared_pool
