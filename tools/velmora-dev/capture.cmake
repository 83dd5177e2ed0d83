find_package(fmt REQUIRED)
target_link_libraries(velmora-dev PRIVATE velmora-capture fmt::fmt)
