target_link_libraries(velmora-dev PRIVATE velmora-command-sink-testing velmora-json)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.project COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/project_test.sh
                                            $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.project PROPERTIES LABELS project_actor)
endif()
