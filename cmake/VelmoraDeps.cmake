# Files that scripts/fetch-deps keeps in the user's cache (npm tarballs, a trixie package),
# pinned by version and SHA-256 there.
if(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(VELMORA_DEPS_CACHE "$ENV{XDG_CACHE_HOME}/velmora-deps")
else()
  set(VELMORA_DEPS_CACHE "$ENV{HOME}/.cache/velmora-deps")
endif()

# Sets <var> to the cached file's path; a missing file stops the configuration.
function(velmora_dep_file var file)
  set(path "${VELMORA_DEPS_CACHE}/${file}")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing: run scripts/setup (or make setup) first")
  endif()
  set(${var} "${path}" PARENT_SCOPE)
endfunction()
