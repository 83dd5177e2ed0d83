target_link_libraries(velmora-dev PRIVATE velmora-window velmora-sample-testing)
