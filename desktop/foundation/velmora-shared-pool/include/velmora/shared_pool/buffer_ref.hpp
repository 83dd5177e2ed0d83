#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::shared_pool {

// Names one hand-out of one pool buffer so that another process can find it. It does not keep
// the buffer alive: the buffer stays current until the producer hands the same slot out again,
// which bumps the version in the section header.
struct SharedBufferRef {
    // Scope of the producer pool; never contains ':' or '_'.
    std::string scope;
    // Payload length in bytes; also the size class of the buffer.
    std::uint64_t size = 0;
    // Position of the buffer in its pool's list for that size.
    std::uint64_t index = 0;
    // The buffer's version at this hand-out.
    std::uint32_t version = 0;

    // scope "_" size "_" index, the key text of the buffer.
    std::string pool_name() const;

    friend bool operator==(const SharedBufferRef&, const SharedBufferRef&) = default;
};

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
