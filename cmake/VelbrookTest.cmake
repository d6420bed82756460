# velbrook_test(<name> SOURCES <files...> LIBS <targets...> LABEL <unit|gui|x11|net|e2e> [TIMEOUT s]
#               [SANITIZED])
# Tests link the project's libraries; they never compile its sources again. The sanitizer pass
# of scripts/test builds and runs the unit, gui and net tests, and the X11 tests marked SANITIZED
# (they also get the label "sanitized").
# The tests' own code is built for a quick build rather than for speed (gcc's -O1 takes a
# quarter less time than -O3 on a test source, and less than -O0); the code under test keeps the
# project's optimisation.
function(velbrook_test_code target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-O1>)
endfunction()

function(velbrook_test name)
  cmake_parse_arguments(T "SANITIZED" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test velbrook_test_support ${T_LIBS})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  velbrook_warnings(${name})
  velbrook_sanitize(${name})
  velbrook_test_code(${name})
  # The libraries' precompiled Qt headers: the tests are compiled with the same flags. Not for
  # the moc's collection file, empty when the test includes its own moc output: loading the
  # headers would be all of its cost.
  if("velbrook_ui" IN_LIST T_LIBS)
    velbrook_precompile(${name} WIDGETS FROM velbrook_ui)
  else()
    velbrook_precompile(${name} CORE FROM velbrook_core)
  endif()
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
    PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  # A test on an X display gets a display of its own (Xvfb, window manager, tray host): it owns
  # that display's focus, clipboard and keyboard, and runs beside the others.
  if(T_LABEL STREQUAL "x11" OR T_LABEL STREQUAL "e2e")
    add_test(NAME ${name} COMMAND ${PROJECT_SOURCE_DIR}/scripts/xsession -- $<TARGET_FILE:${name}>)
  else()
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set(env "VELBROOK_SOURCE_DIR=${PROJECT_SOURCE_DIR}" "VELBROOK_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(T_LABEL STREQUAL "unit" OR T_LABEL STREQUAL "gui")
    list(APPEND env "QT_QPA_PLATFORM=offscreen")
    add_dependencies(velbrook_offscreen_tests ${name})
  endif()
  set(labels ${T_LABEL})
  if(T_LABEL MATCHES "^(unit|gui|net)$" OR T_SANITIZED)
    add_dependencies(velbrook_sanitizer_tests ${name})
  endif()
  if(T_SANITIZED)
    list(APPEND labels sanitized)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}"
    ENVIRONMENT_MODIFICATION "${VELBROOK_TEST_LANGUAGE}")
endfunction()

# The language of a test is LANG's, as each sets it: the variables that come before LANG are
# unset, whatever the desktop of the person running the tests sets.
set(VELBROOK_TEST_LANGUAGE "LANGUAGE=unset:;LC_ALL=unset:;LC_MESSAGES=unset:")
