# Configures the stand-in project twice in one build folder: first with a QtGui that lacks the
# call (refused, and the message carries the linker's own words), then with one that has it (the
# failure is not kept: the check runs again and passes).
file(REMOVE_RECURSE "${BINARY}")
function(configure exports)
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${BINARY}" -G "${GENERATOR}"
                          "-DCMAKE_CXX_COMPILER=${CXX}" "-DVIQ_SOURCE_DIR=${VIQ_SOURCE_DIR}"
                          "-DFAKE_GUI_EXPORTS=${exports}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(result "${result}" PARENT_SCOPE)
  # CMake folds a message's lines: words are compared with any run of white space as one space.
  string(REGEX REPLACE "[ \t\r\n]+" " " said "${out}${err}")
  set(said "${said}" PARENT_SCOPE)
endfunction()

configure(OFF)
if(result EQUAL 0)
  message(FATAL_ERROR "a QtGui without windowSystemEventsQueued() was taken:\n${said}")
endif()
if(NOT said MATCHES "does not export QWindowSystemInterface::windowSystemEventsQueued")
  message(FATAL_ERROR "the refusal does not say what is missing:\n${said}")
endif()
if(NOT said MATCHES "undefined reference to [^ ]*windowSystemEventsQueued")
  message(FATAL_ERROR "the refusal does not carry the linker's error:\n${said}")
endif()

configure(ON)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "after the QtGui was given the call, the same build folder still refuses it:\n${said}")
endif()
file(REMOVE_RECURSE "${BINARY}")
