target_link_libraries(velmora-dev PRIVATE velmora-audio-filter-noise-cancelling velmora-decode
                      velmora-encode velmora-sample-testing fmt::fmt)
if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.noise
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/noise_test.sh $<TARGET_FILE:velmora-dev>
                   ${CMAKE_SOURCE_DIR})
  set_tests_properties(velmora-dev.noise PROPERTIES LABELS noise)
endif()
