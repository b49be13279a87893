# Run after a test program is linked (cmake -P): lists its GoogleTest cases
# and writes one CTest test for each, so that ctest can run them side by side
# and pick them one by one (-R). Reads the run's settings from SETTINGS
# (written by qelvaro_add_test_run) and the program from PROGRAM; writes
# CASES, which the run's ctest file includes.
#
# Each case gets a working folder and a state folder of its own, so that two
# cases of one program never meet in their files.
cmake_minimum_required(VERSION 3.25)
include(${SETTINGS})

# Listing starts no test: no preload, and no leak check of a program that
# only printed its list.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ASAN_OPTIONS=detect_leaks=0
          QELVARO_BIN_DIR=${run_bin_dir} ${PROGRAM} --gtest_list_tests ${run_filter}
  WORKING_DIRECTORY ${run_work_dir}
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE listing_errors
  RESULT_VARIABLE listed
  TIMEOUT 60)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${listed}):\n${listing}${listing_errors}")
endif()

# Each word in brackets, as one argument whatever it holds.
function(bracketed var)
  set(words "")
  foreach(word IN LISTS ARGN)
    string(APPEND words " [==[${word}]==]")
  endforeach()
  set(${var} "${words}" PARENT_SCOPE)
endfunction()
bracketed(command ${PROGRAM})
bracketed(args ${run_args})
bracketed(properties ${run_properties})

set(out "")
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( *#.*)?$")
    set(suite "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^  ([^ ]+)")
    set(case "${suite}.${CMAKE_MATCH_1}")
    set(name "${run_name}/${case}")
    string(REGEX REPLACE "[^A-Za-z0-9_.-]" "_" folder "${case}")
    set(work "${run_work_dir}/cases/${run_name}/${folder}")
    file(MAKE_DIRECTORY "${work}")
    # Made here, the user's own and no one else's, as the programs ask of a
    # state folder whatever the umask made of the folders above it.
    set(state "${run_work_dir}/state/${run_name}/${folder}")
    file(MAKE_DIRECTORY "${state}")
    file(CHMOD "${state}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    set(environment ${run_environment} "XDG_STATE_HOME=${state}")
    string(APPEND out
      "add_test([==[${name}]==]${command} [==[--gtest_filter=${case}]==]${args})\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${work}]==]"
      " ENVIRONMENT [==[${environment}]==]${properties})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} lists no test case${run_filter}")
endif()
file(WRITE "${CASES}" "${out}")
