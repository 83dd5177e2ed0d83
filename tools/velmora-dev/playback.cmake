target_link_libraries(velmora-dev PRIVATE velmora-app velmora-reducer velmora-json velmora-encode
                                          velmora-audio-sink velmora-sample-testing)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.playback COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/playback_test.sh
                                             $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.playback PROPERTIES LABELS playback)
  # The actors with their real services on a private sound server: whole plays of a generated
  # clip, a paused seek, a killed service, the player.
  add_test(NAME velmora-dev.playback_run
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/playback_run_test.sh $<TARGET_FILE:velmora-dev>
                   ${PROJECT_SOURCE_DIR}/desktop/store/velmora-store/tests/store_model/golden)
  set_tests_properties(velmora-dev.playback_run PROPERTIES LABELS playback TIMEOUT 300)
endif()
