if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.playback COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/playback_test.sh
                                             $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.playback PROPERTIES LABELS playback)
endif()
