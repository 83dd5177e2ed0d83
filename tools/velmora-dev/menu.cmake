target_link_libraries(velmora-dev PRIVATE velmora-app velmora-window velmora-menu)
