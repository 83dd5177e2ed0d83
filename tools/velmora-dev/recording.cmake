target_link_libraries(velmora-dev PRIVATE velmora-app velmora-json)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.recording COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/recording_test.sh
                                              $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.recording PROPERTIES LABELS recording)
  # The actors with real processes: the clips, the countdown, the sound on a private sound
  # server, takes of the real service on a private X server and a take killed mid-way.
  add_test(NAME velmora-dev.recording_actors
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/recording_actors_test.sh
                   $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.recording_actors PROPERTIES LABELS recording TIMEOUT 300)
endif()
