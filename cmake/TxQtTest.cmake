# tx_discover_qtests(target [TIMEOUT seconds]): registers every test function
# of a Qt Test executable as a CTest test of its own, named target.function,
# label gui, on the offscreen platform. The functions are asked of the built
# program (-functions) after each build, as gtest_discover_tests does for
# GoogleTest, so a new function needs no list to be kept.
#
# Run with -P, this file is the step that asks: PROG, NAME, OUT, TIMEOUT.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
            ${PROG} -functions
    OUTPUT_VARIABLE listing
    RESULT_VARIABLE result
    TIMEOUT 60)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${PROG} -functions failed (${result})")
  endif()
  string(REGEX MATCHALL "[A-Za-z_][A-Za-z_0-9]*\\(\\)" functions "${listing}")
  set(content "")
  foreach(function ${functions})
    string(REPLACE "()" "" function "${function}")
    string(APPEND content
      "add_test([=[${NAME}.${function}]=] [=[${PROG}]=] [=[${function}]=])\n"
      "set_tests_properties([=[${NAME}.${function}]=] PROPERTIES LABELS gui "
      "ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT ${TIMEOUT})\n")
  endforeach()
  file(WRITE "${OUT}" "${content}")
  return()
endif()

set(TX_QTTEST_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tx_discover_qtests target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_qtests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROG=$<TARGET_FILE:${target}> -DNAME=${target} -DOUT=${out}
            -DTIMEOUT=${ARG_TIMEOUT} -P ${TX_QTTEST_SCRIPT}
    BYPRODUCTS ${out}
    VERBATIM)
  set(stub ${CMAKE_CURRENT_BINARY_DIR}/${target}_qtests_include.cmake)
  file(WRITE ${stub}
    "if(EXISTS \"${out}\")\n  include(\"${out}\")\nelse()\n"
    "  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${stub})
endfunction()
