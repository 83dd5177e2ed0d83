target_link_libraries(velmora-dev PRIVATE velmora-media-jobs-testing)

if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.media_jobs
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/media_jobs_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.media_jobs PROPERTIES LABELS media_jobs)
endif()
