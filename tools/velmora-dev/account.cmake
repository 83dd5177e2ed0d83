target_link_libraries(velmora-dev PRIVATE velmora-app velmora-command-sink-testing)

if(VELMORA_BUILD_TESTS)
  # A real second launch of `velmora` against `velmora-dev links serve`.
  add_test(NAME velmora-dev.links
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/links_test.sh $<TARGET_FILE:velmora-dev>
                   $<TARGET_FILE:velmora>)
  set_tests_properties(velmora-dev.links PROPERTIES LABELS account)
endif()
