target_link_libraries(velmora-dev PRIVATE velmora-audio-sink velmora-audio-sink-testing
                      velmora-playback velmora-render velmora-decode velmora-encode velmora-json velmora-log
                      velmora-sample-testing)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.audio
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/audio_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.audio PROPERTIES LABELS audio)
endif()
