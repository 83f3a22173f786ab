# R's header directories, for the builds of the core outside R CMD INSTALL
# (tests/cpp, bench): the -I flags of `R CMD config --cppflags`, or R's own
# include folder when it gives none. Sets R_INCLUDE_DIRS; libR is never
# linked.
execute_process(COMMAND R CMD config --cppflags
                OUTPUT_VARIABLE R_CPPFLAGS
                OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE R_CONFIG_RESULT)
if(NOT R_CONFIG_RESULT EQUAL 0)
  message(FATAL_ERROR "`R CMD config --cppflags` failed; is R installed?")
endif()
separate_arguments(R_CPPFLAGS UNIX_COMMAND "${R_CPPFLAGS}")
set(R_INCLUDE_DIRS "")
foreach(flag IN LISTS R_CPPFLAGS)
  if(flag MATCHES "^-I(.+)$")
    list(APPEND R_INCLUDE_DIRS "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT R_INCLUDE_DIRS)
  execute_process(COMMAND R RHOME OUTPUT_VARIABLE R_HOME OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(R_INCLUDE_DIRS "${R_HOME}/include")
endif()
message(STATUS "R include directories: ${R_INCLUDE_DIRS}")
