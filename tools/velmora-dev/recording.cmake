target_link_libraries(velmora-dev PRIVATE velmora-app velmora-json)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.recording COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/recording_test.sh
                                              $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.recording PROPERTIES LABELS recording)
endif()
