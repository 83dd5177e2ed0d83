target_link_libraries(velmora-dev PRIVATE velmora-store-persistence)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.project-db
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/project_db_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.project-db PROPERTIES LABELS persistence)
endif()
