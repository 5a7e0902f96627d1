# Builds each probe target of tests/layering and checks the outcome:
#   PROBES = "target=ok,target=fail=header,..."
# "fail=header" must fail because that header is not found (the include root
# of the library does not hold its folder); "ok" must build.
string(REPLACE "," ";" PROBES "${PROBES}")
foreach(entry IN LISTS PROBES)
  string(REPLACE "=" ";" parts "${entry}")
  list(GET parts 0 target)
  list(GET parts 1 expect)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --target ${target}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect STREQUAL "ok")
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "${target}: an allowed include did not build:\n${out}${err}")
    endif()
  else()
    list(GET parts 2 header)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${target}: the wrong-way include of ${header} built")
    endif()
    if(NOT "${out}${err}" MATCHES "${header}: No such file or directory")
      message(FATAL_ERROR "${target}: failed, but not for the missing ${header}:\n${out}${err}")
    endif()
  endif()
  message(STATUS "${target}: ${expect} as expected")
endforeach()
