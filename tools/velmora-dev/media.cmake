target_link_libraries(velmora-dev PRIVATE velmora-decode velmora-encode velmora-recovery
                      velmora-muxer velmora-waveform velmora-thumbnail velmora-sample-testing)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.media
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/media_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.media PROPERTIES LABELS media)
endif()
