target_link_libraries(velmora-dev PRIVATE velmora-error-reporting velmora-execution-scope)

if(VELMORA_BUILD_TESTS)
  # A real service process killed by SIGSEGV, its crash file sent by `crash send-pending`.
  add_test(NAME velmora-dev.crash
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/crash_test.sh $<TARGET_FILE:velmora-dev>
                   ${CMAKE_SOURCE_DIR}/desktop/foundation/velmora-http/testing/loopback_server.py)
  set_tests_properties(velmora-dev.crash PROPERTIES LABELS crash_reporting)
endif()
