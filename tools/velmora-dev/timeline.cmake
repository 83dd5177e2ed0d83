target_link_libraries(velmora-dev PRIVATE velmora-store velmora-rich-text)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.timeline
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/timeline_test.sh $<TARGET_FILE:velmora-dev>
                   ${PROJECT_SOURCE_DIR}/desktop/store/velmora-store/tests/store_model/golden)
  set_tests_properties(velmora-dev.timeline PROPERTIES LABELS timeline)
endif()
