target_link_libraries(velmora-dev PRIVATE velmora-dialog velmora-pellix)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.dialog
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/dialog_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.dialog PROPERTIES LABELS dialog)
endif()
