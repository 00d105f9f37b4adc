# cmake -DPYTHON=python3 -DSRC=res -DOUT=dir -P CheckImages.cmake
# Fails when the committed pictures differ from what the generator draws now.
file(REMOVE_RECURSE "${OUT}")
execute_process(COMMAND "${PYTHON}" "${SRC}/tools/make_images.py" "${OUT}"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "make_images.py failed: ${rc}")
endif()
file(GLOB drawn RELATIVE "${OUT}" "${OUT}/*.dib")
file(GLOB committed RELATIVE "${SRC}/images" "${SRC}/images/*.dib")
if(NOT drawn STREQUAL committed)
  message(FATAL_ERROR "generator draws ${drawn}, committed are ${committed}")
endif()
foreach(f IN LISTS drawn)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUT}/${f}" "${SRC}/images/${f}"
                  RESULT_VARIABLE diff)
  if(NOT diff EQUAL 0)
    message(FATAL_ERROR "${f} differs from what make_images.py draws; run it and commit")
  endif()
endforeach()
