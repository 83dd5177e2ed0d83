target_link_libraries(velmora-dev PRIVATE velmora-app velmora-transcribe velmora-whisper-testing velmora-decode
                      velmora-store fmt::fmt)
if(VELMORA_BUILD_TESTS)
  add_test(NAME velmora-dev.speech
           COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/speech_test.sh $<TARGET_FILE:velmora-dev>)
  set_tests_properties(velmora-dev.speech PROPERTIES LABELS speech)
endif()
