target_link_libraries(velmora-dev PRIVATE velmora-app velmora-command-sink-testing velmora-decode)

if(VELMORA_BUILD_TESTS)
  # The actors with real worker and service processes: resolution, requests on generated media,
  # the audio outputs of a private sound server, the cache under a private cache folder and the
  # sources of the synthetic device list.
  add_test(NAME velmora-dev.actor
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/actor_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.actor PROPERTIES LABELS media_actors TIMEOUT 300)
endif()
