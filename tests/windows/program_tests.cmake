# ferrowick.exe end to end under Wine: the COM port mapped to fk-sim, the
# real test FTP server, the self-update of a copy of the program. The Linux
# build runs them when given the cross-built program
# (-DFERROWICK_WINDOWS_EXE=/path/build-windows/ferrowick.exe); they use
# fk-sim and the FTP server from this tree.
include_guard(GLOBAL)

if(NOT WIN32 AND FERROWICK_WINDOWS_EXE)
  set(FERROWICK_TEST_WINEPREFIX "$ENV{HOME}/.cache/ferrowick-windows/wineprefix" CACHE PATH
      "Wine prefix of the Windows tests (scripts/build-windows makes it)")
  add_executable(fw_windows_program_tests ${CMAKE_CURRENT_LIST_DIR}/program_wine_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/paths_and_places_wine_test.cpp
                 ${CMAKE_CURRENT_LIST_DIR}/station_wine_test.cpp)
  target_link_libraries(fw_windows_program_tests PRIVATE fw_test_support GTest::gtest_main)
  add_dependencies(fw_windows_program_tests fk-sim)
  target_compile_definitions(fw_windows_program_tests PRIVATE
    FW_WINDOWS_EXE="${FERROWICK_WINDOWS_EXE}"
    FW_WINEPREFIX="${FERROWICK_TEST_WINEPREFIX}")
  gtest_discover_tests(fw_windows_program_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 LABELS windows)
  # The technician's zip, packed beside the program.
  get_filename_component(windows_build_dir ${FERROWICK_WINDOWS_EXE} DIRECTORY)
  add_test(NAME windows_zip_contents
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/zip_contents_test.py ${windows_build_dir} ${PROJECT_SOURCE_DIR})
  set_tests_properties(windows_zip_contents PROPERTIES LABELS windows)
endif()

# The release files beside the program: the two programs' resources,
# signing a release with a throw-away certificate (neither needs Wine), and
# the installer.
if(NOT WIN32 AND FERROWICK_WINDOWS_EXE)
  get_filename_component(windows_tree ${FERROWICK_WINDOWS_EXE} DIRECTORY)
  set(release_version ${PROJECT_VERSION}.${FERROWICK_PROGRAM_BUILD})
  add_test(NAME windows_resources COMMAND ${CMAKE_CURRENT_LIST_DIR}/resources_test.sh ${FERROWICK_WINDOWS_EXE})
  add_test(NAME windows_signing
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/signing_test.sh ${PROJECT_SOURCE_DIR} ${windows_tree} ${release_version})
  set_tests_properties(windows_resources windows_signing PROPERTIES TIMEOUT 120 LABELS windows)
  # The installer under Wine, with a display for the dialog its Start-menu
  # entry opens. It restarts the prefix's wineserver, which ends every other
  # Wine program of the prefix: it runs alone.
  add_test(NAME windows_msi
           COMMAND xvfb-run -a ${CMAKE_CURRENT_LIST_DIR}/msi_test.sh ${PROJECT_SOURCE_DIR} ${windows_tree} ${release_version}
                   ${FERROWICK_TEST_WINEPREFIX})
  set_tests_properties(windows_msi PROPERTIES TIMEOUT 300 LABELS windows RUN_SERIAL ON)
endif()
