target_link_libraries(velmora-dev PRIVATE velmora-app velmora-command-sink-testing
                                          velmora-sample-testing)
# The fake shell of the window actor's tests.
target_include_directories(velmora-dev PRIVATE ${CMAKE_SOURCE_DIR}/desktop/velmora/tests)
if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.window-actor
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/window_actor_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.window-actor PROPERTIES LABELS window_actor)
endif()
