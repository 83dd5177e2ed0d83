target_link_libraries(velmora-dev PRIVATE velmora-pellix velmora-json velmora-log)
if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.pellix-probe
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/pellix_probe_test.sh $<TARGET_FILE:velmora-dev>
                   $<TARGET_FILE:velmora-pellix-test-helper>)
  set_tests_properties(velmora-dev.pellix-probe PROPERTIES LABELS shell TIMEOUT 240)
endif()
