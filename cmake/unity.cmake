# Sources kept out of the batches of -DQEDRIN_UNITY=ON (see qedrin.cmake):
# generated tables, which are large and need none of the shared headers, and
# sources whose file-local names clash with another source of their target.
function(qedrin_unity_alone target)
  if(TARGET ${target})
    set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

if(QEDRIN_UNITY)
  qedrin_unity_alone(qedrin_shell ${CMAKE_BINARY_DIR}/generated/shell_assets.cpp
                     ${CMAKE_BINARY_DIR}/generated/window_icon_png.cpp)
  qedrin_unity_alone(qedrin_runtime ${CMAKE_BINARY_DIR}/generated/diarize_script_text.cpp
                     ${CMAKE_BINARY_DIR}/generated/catalogue_text.cpp)
  set(src ${CMAKE_SOURCE_DIR}/src)
  set(tests ${CMAKE_SOURCE_DIR}/tests)
  qedrin_unity_alone(qedrin_customers ${src}/customers/customer.cpp)
  # Most of these name their table row `Case`.
  if(TARGET qedrin_analysis_tests)
    set_target_properties(qedrin_analysis_tests PROPERTIES UNITY_BUILD OFF)
  endif()
  # These open a namespace `testing` of their own or use GoogleTest's, which
  # would change what `testing::` means in the sources beside them.
  qedrin_unity_alone(qedrin_store_tests ${tests}/store/serials_test.cpp ${tests}/store/search_test.cpp
                     ${tests}/store/watch_words_test.cpp ${tests}/store/scoring_test.cpp)
  qedrin_unity_alone(qedrin_phonelink_tests ${tests}/phonelink/e2e_test.cpp ${tests}/phonelink/load_test.cpp
                     ${tests}/phonelink/pairing_test.cpp ${tests}/phonelink/server_test.cpp
                     ${tests}/phonelink/uploads_test.cpp ${tests}/phonelink/phone_events_test.cpp
                     ${tests}/phonelink/queries_test.cpp)
  qedrin_unity_alone(qedrin_intake_tests ${tests}/intake/scan_crash_test.cpp)
  qedrin_unity_alone(qedrin_shell_tests ${tests}/shell/gate_test.cpp ${tests}/shell/startup_test.cpp)
endif()
