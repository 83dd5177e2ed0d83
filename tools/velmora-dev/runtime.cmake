target_link_libraries(velmora-dev PRIVATE velmora-app velmora-json)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.runtime COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/runtime_test.sh
                                            $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.runtime PROPERTIES LABELS main_runtime)
endif()
