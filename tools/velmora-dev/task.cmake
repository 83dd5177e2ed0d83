target_link_libraries(velmora-dev PRIVATE velmora-task velmora-app)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.task COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/task_test.sh
                                         $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.task PROPERTIES LABELS task)
endif()
