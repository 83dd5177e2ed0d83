target_link_libraries(velmora-dev PRIVATE velmora-window velmora-sample-testing)
if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.views
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/views_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.views PROPERTIES LABELS shell)
endif()
