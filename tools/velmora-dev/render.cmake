target_link_libraries(velmora-dev PRIVATE velmora-app velmora-render velmora-log)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.render
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/render_test.sh $<TARGET_FILE:velmora-dev>
                   ${PROJECT_SOURCE_DIR}/desktop/store/velmora-store/tests/store_model/golden)
  set_tests_properties(velmora-dev.render PROPERTIES LABELS render_timeline)
endif()

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.render-frames
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/render_frames_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.render-frames PROPERTIES LABELS renderer)
endif()
