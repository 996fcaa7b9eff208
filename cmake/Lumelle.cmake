# Build settings shared by every Lumelle target.

# Exact float rounding: later stages compare float results bit for bit, so the
# compiler may neither fuse multiply-adds nor reassociate.
add_compile_options(-ffp-contract=off -fno-fast-math -Wall -Wextra -Wno-unused-parameter)

# LLVM's linker links a sanitized test program in under half the time of the default one, and
# there are some two hundred of them.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld LUMELLE_HAVE_LLD)
if(LUMELLE_HAVE_LLD)
  add_link_options(-fuse-ld=lld)
endif()

if(LUMELLE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # Bounds-checked standard containers: an index past the end stops the test like any other fault.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  # Line tables are all a sanitizer's report needs (file, line and function of every frame); full
  # debug info doubles the objects and costs a third of the compile and most of the link time.
  add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()

if(LUMELLE_TSAN)
  if(LUMELLE_SANITIZE)
    message(FATAL_ERROR "LUMELLE_TSAN and LUMELLE_SANITIZE exclude each other")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Folders the program looks in for its resources: beside the executable in the
# build tree, and under the install prefix.
set(LUMELLE_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
include(GNUInstallDirs)

# lumelle_library(NAME SOURCES... [DEPS libs...])
function(lumelle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  if(ARG_DEPS)
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  endif()
endfunction()

# Every test program, also those declared in the tools' folders: a build without the tools'
# programs still builds these (see tools/CMakeLists.txt). lumelle_test_program(NAME DEPS...): the
# window's test programs share the precompiled header with Qt's headers, the others GoogleTest's.
function(lumelle_test_program name)
  set_property(GLOBAL APPEND PROPERTY LUMELLE_TEST_PROGRAMS ${name})
  # In the sanitizer build the test code itself is compiled without optimisation: it is mostly
  # GoogleTest's macros, which take twice as long to compile at -O1 and four times at -O2, for
  # nothing a test needs. The code under test, in the libraries, keeps the build type's
  # optimisation.
  if(LUMELLE_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  # -fPIC as Qt asks of the programs using it, so that all test programs compile with the same
  # settings and can share a precompiled header.
  target_compile_options(${name} PRIVATE -fPIC)
  # GCC 12, optimising, takes the move of a concatenation's temporary std::string, as in
  # std::string(n, '[') + "..." + ..., for a memcpy past the string's bounds (-Warray-bounds, or
  # -Wstringop-overflow where that one is off): a false alarm inside libstdc++ that the tests'
  # string building meets wherever they are compiled with optimisation (every build but the
  # sanitizer one).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${name} PRIVATE -Wno-array-bounds -Wno-stringop-overflow)
  endif()
  if(name MATCHES "^lumelle_(qt_)?test_headers$")
    return()
  endif()
  if("lumelle_app" IN_LIST ARGN)
    target_precompile_headers(${name} REUSE_FROM lumelle_qt_test_headers)
  else()
    target_precompile_headers(${name} REUSE_FROM lumelle_test_headers)
  endif()
endfunction()

# GoogleTest's header and the standard headers most tests include, parsed once for every test
# program: parsing them was a third of compiling a test at -O0. The headers are compiled as part
# of a program of their own so that they get a test program's flags, which a precompiled header
# must share with every source using it.
function(lumelle_test_headers)
  add_executable(lumelle_test_headers ${CMAKE_SOURCE_DIR}/tests/support/test_headers.cpp)
  target_link_libraries(lumelle_test_headers PRIVATE GTest::gtest GTest::gtest_main)
  target_precompile_headers(lumelle_test_headers PRIVATE
    <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <random> <string> <vector>)
  lumelle_test_program(lumelle_test_headers)

  # The same for the window's test programs, with the Qt headers they share: Qt's headers take
  # longer to parse than a window test's own code takes to compile. The program links the Qt
  # modules the window links, so that it is built with the same definitions.
  find_package(Qt6 REQUIRED COMPONENTS Widgets DBus PrintSupport OpenGLWidgets)
  add_executable(lumelle_qt_test_headers ${CMAKE_SOURCE_DIR}/tests/support/test_headers.cpp)
  target_link_libraries(lumelle_qt_test_headers PRIVATE GTest::gtest GTest::gtest_main Qt6::Widgets
                        Qt6::DBus Qt6::PrintSupport Qt6::OpenGLWidgets)
  target_precompile_headers(lumelle_qt_test_headers PRIVATE
    <gtest/gtest.h> <algorithm> <cmath> <cstdint> <cstdio> <cstdlib> <cstring> <random> <string> <vector>
    ${LUMELLE_QT_HEADERS})
  lumelle_test_program(lumelle_qt_test_headers)
endfunction()

# Qt headers most of the window's sources include, precompiled once for the window's library and
# once for its tests.
set(LUMELLE_QT_HEADERS
  <QAction> <QApplication> <QButtonGroup> <QCheckBox> <QComboBox> <QDialog> <QDir> <QFile>
  <QFileInfo> <QHBoxLayout> <QImage> <QLabel> <QLineEdit> <QMessageBox> <QMouseEvent> <QPainter>
  <QPointer> <QProgressBar> <QPushButton> <QScreen> <QSettings> <QString> <QTemporaryDir> <QTimer>
  <QToolBar> <QToolButton> <QUrl> <QVBoxLayout> <QWidget>)

# lumelle_test(NAME [PREFIX p] SOURCES... DEPS libs...): one GoogleTest program, registered with
# CTest (test names start with p when given).
function(lumelle_test name)
  cmake_parse_arguments(ARG "" "PREFIX" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  lumelle_test_program(${name} ${ARG_DEPS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}"
                       PROPERTIES ENVIRONMENT "LUMELLE_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
endfunction()

# lumelle_bench(NAME [GL] SOURCES... DEPS libs...): one Google Benchmark program (a main of its
# own takes the place of the library's), and the CTest test bench.NAME, labelled "bench", that
# runs it once in one short pass: each benchmark for as few iterations as it allows
# (--benchmark_min_time=0). A GL program shows windows and runs under Xvfb, as the window tests
# do. A crash, a non-zero exit or a benchmark that stops with an error (state.SkipWithError,
# printed "ERROR OCCURRED") fails the test.
function(lumelle_bench name)
  cmake_parse_arguments(ARG "GL" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set(test bench.${name})
  set(args --benchmark_min_time=0)
  if(ARG_GL)
    lumelle_gl_test_run(${test} ${name} ARGS ${args})
  else()
    add_test(NAME ${test} COMMAND ${name} ${args})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "LUMELLE_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS bench FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
endfunction()

# lumelle_gl_test(NAME SOURCES... DEPS libs...): a GoogleTest program that shows OpenGL widgets
# (its own main makes the QApplication), registered as one test run under Xvfb by
# run-gl-test.sh. Screenshots go to LUMELLE_SCREENSHOTS in the build tree.
set(LUMELLE_GL_PRELOAD "")
if(LUMELLE_SANITIZE AND EXISTS /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so)
  set(LUMELLE_GL_PRELOAD /usr/lib/x86_64-linux-gnu/dri/swrast_dri.so)
endif()
function(lumelle_gl_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  lumelle_test_program(${name} ${ARG_DEPS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  lumelle_gl_test_run(${name} ${name})
endfunction()

# lumelle_gl_test_run(TEST PROGRAM [ARGS args...] [ENV VAR=value...]): one more run of a GL test
# program under Xvfb, for example with a filter and a screen scale.
function(lumelle_gl_test_run test program)
  cmake_parse_arguments(ARG "" "" "ARGS;ENV" ${ARGN})
  add_test(NAME ${test} COMMAND ${CMAKE_SOURCE_DIR}/cmake/run-gl-test.sh $<TARGET_FILE:${program}> ${ARG_ARGS})
  # One window test at a time: each keeps every core busy with Mesa's software renderer. (Each
  # has an X server of its own; the server picks a free display itself, see run-gl-test.sh.)
  set_tests_properties(${test} PROPERTIES TIMEOUT 300 RESOURCE_LOCK xvfb_display ENVIRONMENT
    "LUMELLE_TEST_DATA=${CMAKE_SOURCE_DIR}/tests/data;LUMELLE_SCREENSHOTS=${CMAKE_BINARY_DIR}/screenshots;LUMELLE_GL_PRELOAD=${LUMELLE_GL_PRELOAD};${ARG_ENV}")
endfunction()
