# What a build goes without when a tool or library is missing (a feature of
# serve, a test): sorv_missing(text...) says it as a STATUS line, or, where
# everything must be there, as a configure error. Everything must be there
# with -DSORV_REQUIRE_ALL=ON or SORV_REQUIRE_ALL=1 in the environment, which
# CI sets (.ci/run), since it installs every package and runs as root: a
# test that vanished there would pass unseen.
option(SORV_REQUIRE_ALL
       "Fail to configure when a tool or library that a test needs is missing"
       OFF)
if("$ENV{SORV_REQUIRE_ALL}" STREQUAL "1")
  set(SORV_REQUIRE_ALL ON)
endif()

function(sorv_missing)
  string(JOIN "" text ${ARGN})
  if(SORV_REQUIRE_ALL)
    message(FATAL_ERROR "${text}; SORV_REQUIRE_ALL is on, so every tool and "
                        "library must be there")
  else()
    message(STATUS "${text}")
  endif()
endfunction()
