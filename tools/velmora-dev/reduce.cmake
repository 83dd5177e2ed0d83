target_link_libraries(velmora-dev PRIVATE velmora-reducer velmora-log)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.reduce COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/reduce_test.sh
                                           $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.reduce PROPERTIES LABELS reducer)
endif()
