target_link_libraries(velmora-dev PRIVATE velmora-app velmora-reducer)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.command COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/command_test.sh
                                            $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.command PROPERTIES LABELS command_handlers)
endif()
