target_link_libraries(velmora-dev PRIVATE velmora-store)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.store COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/store_test.sh
                                          $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.store PROPERTIES LABELS store_engine)
endif()
