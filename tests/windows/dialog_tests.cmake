# The dialog test under Wine. The cross build makes dialog_driver.exe beside
# ferrowick.exe; the Linux build runs the test when given the cross-built
# program (-DFERROWICK_WINDOWS_EXE=/path/build-windows/ferrowick.exe), with
# fk-sim from its own tree and an X display from xvfb-run.
# Included from the dialog's folder and from tests/, once.
include_guard(GLOBAL)

if(WIN32)
  add_executable(dialog_driver ${CMAKE_CURRENT_LIST_DIR}/dialog_driver_win32.cpp)
  target_link_options(dialog_driver PRIVATE -municode)
  # Its output lines are UTF-8, converted as the program converts them.
  target_link_libraries(dialog_driver PRIVATE fw_core comctl32)
  set_target_properties(dialog_driver PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
elseif(FERROWICK_WINDOWS_EXE)
  get_filename_component(windows_tree ${FERROWICK_WINDOWS_EXE} DIRECTORY)
  set(FERROWICK_WINDOWS_DIALOG_DRIVER ${windows_tree}/dialog_driver.exe CACHE FILEPATH
      "The cross-built dialog driver")
  set(FERROWICK_TEST_WINEPREFIX "$ENV{HOME}/.cache/ferrowick-windows/wineprefix" CACHE PATH
      "Wine prefix of the Windows tests (scripts/build-windows makes it)")
  add_executable(fw_windows_dialog_tests ${CMAKE_CURRENT_LIST_DIR}/dialog_wine_test.cpp)
  target_link_libraries(fw_windows_dialog_tests PRIVATE fw_test_support GTest::gtest_main)
  target_compile_definitions(fw_windows_dialog_tests PRIVATE
    FW_WINDOWS_EXE="${FERROWICK_WINDOWS_EXE}"
    FW_DIALOG_DRIVER="${FERROWICK_WINDOWS_DIALOG_DRIVER}"
    FW_WINEPREFIX="${FERROWICK_TEST_WINEPREFIX}")
  # One display for the program and the driver, which find each other's
  # windows through the one wineserver of the prefix.
  add_test(NAME windows_dialog COMMAND xvfb-run -a $<TARGET_FILE:fw_windows_dialog_tests>)
  # It restarts the prefix's wineserver before and after its cases, which
  # ends every other Wine program of the prefix: the program tests must not
  # run beside it.
  set_tests_properties(windows_dialog PROPERTIES TIMEOUT 600 LABELS windows RUN_SERIAL ON)
endif()
