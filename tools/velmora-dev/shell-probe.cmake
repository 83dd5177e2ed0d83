target_link_libraries(velmora-dev PRIVATE velmora-app velmora-window velmora-log)
target_link_libraries(velmora-dev PRIVATE velmora-sample-testing)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.shell-menu
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/shell_menu_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.shell-menu PROPERTIES LABELS menu)
endif()
