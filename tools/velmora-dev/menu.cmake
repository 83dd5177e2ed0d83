target_link_libraries(velmora-dev PRIVATE velmora-app velmora-window velmora-menu)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.menu
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/menu_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.menu PROPERTIES LABELS menu)
endif()
