# Helpers shared by every folder's CMakeLists.txt.

if(KX_SHARED_MODULES)
  set(KX_MODULE_TYPE SHARED)
else()
  set(KX_MODULE_TYPE STATIC)
endif()

set(KX_PCH_STD <algorithm> <array> <cstddef> <cstdint> <functional> <map> <memory> <optional> <set> <string>
    <string_view> <unordered_map> <utility> <vector>)
set(KX_PCH_QT <QApplication> <QComboBox> <QHBoxLayout> <QLabel> <QLineEdit> <QPainter> <QPointer> <QPushButton>
    <QString> <QTimer> <QToolButton> <QVBoxLayout> <QWidget>)

# Unity builds: the .cpp files of a target are compiled in batches, each batch
# as one file, so the headers they share are parsed and their templates
# instantiated once per batch instead of once per file; this halves the cost of
# a lane. A file that defines a file-local name that another file of its target
# defines as well is compiled on its own: cmake/UnityAlone.txt lists those.
option(KX_UNITY "Compile the .cpp files of each target in batches (unity build)" ON)
set(KX_UNITY_BATCH 8 CACHE STRING "Files per unity batch (0: the whole target)")
if(KX_UNITY)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE ${KX_UNITY_BATCH})
  file(STRINGS ${CMAKE_SOURCE_DIR}/cmake/UnityAlone.txt KX_UNITY_ALONE REGEX "^[^#]")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_SOURCE_DIR}/cmake/UnityAlone.txt)
endif()

# Marks the listed files of the calling folder that are compiled on their own.
function(kx_unity_alone sources)
  if(NOT KX_UNITY)
    return()
  endif()
  foreach(source IN LISTS sources)
    get_filename_component(absolute ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${absolute})
    if(relative IN_LIST KX_UNITY_ALONE)
      set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# Nothing is exported by macro, and a per-library <target>_EXPORTS definition
# would keep the modules from sharing one precompiled header.
function(kx_module_properties target)
  set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
endfunction()

# kx_precompile(<target> <group> PROGRAM|LIBRARY [LIBS <libraries>...]
#               [DEFINITIONS <definitions>...] HEADERS <headers>...)
# The targets of a group share one precompiled header, made by a small target
# of its own (kx_pch_<group>) that has their compile flags and definitions:
# LIBS and DEFINITIONS give them, PROGRAM or LIBRARY the position-independent
# code flag (a header made with -fPIC does not serve -fPIE and the reverse). Reusing the header of a real target would make every target of
# the group wait until that one is linked.
function(kx_precompile target group kind)
  if(NOT KX_PCH)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "LIBS;OPTIONS;DEFINITIONS;HEADERS" ${ARGN})
  set(holder kx_pch_${group})
  if(NOT TARGET ${holder})
    set(source ${CMAKE_BINARY_DIR}/generated/PchHolder.cpp)
    if(NOT EXISTS ${source})
      file(WRITE ${source} "int main() { return 0; }\n")
    endif()
    if(kind STREQUAL "PROGRAM")
      add_executable(${holder} ${source})
    else()
      add_library(${holder} OBJECT ${source})
      if(KX_SHARED_MODULES)
        set_target_properties(${holder} PROPERTIES POSITION_INDEPENDENT_CODE ON)
      endif()
    endif()
    target_link_libraries(${holder} PRIVATE ${ARG_LIBS})
    target_compile_definitions(${holder} PRIVATE ${ARG_DEFINITIONS})
    target_compile_options(${holder} PRIVATE ${ARG_OPTIONS})
    target_precompile_headers(${holder} PRIVATE ${ARG_HEADERS})
  endif()
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# kx_core_module(<target> [DEPS <targets>...] [LIBS <libraries>...])
# Builds every .cpp of the calling folder (not its subfolders) into a library
# (shared with KX_SHARED_MODULES). Headers are included as "<folder>/<File>.h" from core/.
function(kx_core_module target)
  cmake_parse_arguments(ARG "" "" "DEPS;LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${target} ${KX_MODULE_TYPE} ${sources})
    kx_unity_alone("${sources}")
    kx_module_properties(${target})
    if(KX_SHARED_MODULES)
      # A module's calls to its own functions in other files bind at link
      # time instead of through the PLT (-fno-semantic-interposition does it
      # within a file); the decoders call small helpers millions of times.
      target_link_options(${target} PRIVATE -Wl,-Bsymbolic-functions)
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/core)
    target_link_libraries(${target} PUBLIC ${ARG_DEPS} ${ARG_LIBS})
    kx_precompile(${target} core LIBRARY HEADERS ${KX_PCH_STD})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/core)
    target_link_libraries(${target} INTERFACE ${ARG_DEPS} ${ARG_LIBS})
  endif()
endfunction()

# Test code is about half of what a lane compiles, and its own work is
# mostly light: the engine it calls keeps the lane's optimization. At -O0 a
# test batch compiles 15-27 % faster under GCC than at -O1 (the plain lane's
# build took 9 % less processor time, its tests as long) and about twice as
# fast under clang as at -O2.
# Programs whose own code does heavy work (oracles that compare millions of
# lines) say OPTIMIZED and keep the lane's level.
set(KX_TEST_OPTIMIZATION -O0)

# kx_test(<target> [DEPS <targets>...] [ENV <VAR=value>...] [SHARDS <n>] [OPTIMIZED])
# One GoogleTest executable from every .cpp of the calling folder, registered
# with CTest. With SHARDS the program is registered n times as <target>:<i>,
# each running every n-th of its tests, so that a long program does not hold
# the end of a parallel run alone; those start first. In ENV, <shard> stands
# for the shard's number, so that shards can keep their own folders. Tests run from the build folder; KX_SOURCE_DIR and
# KX_FIXTURE_DIR tell them where the sources and fixtures are. Every test links
# kx_test_support (tests/support) and includes it as "TestSupport.h".
function(kx_test target)
  cmake_parse_arguments(ARG "OPTIMIZED" "SHARDS" "DEPS;ENV" ${ARGN})
  set(optimization ${KX_TEST_OPTIMIZATION})
  set(pch_variant "")
  if(ARG_OPTIMIZED)
    set(optimization "")
    set(pch_variant _optimized)
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_executable(${target} ${sources})
  kx_unity_alone("${sources}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} kx_test_support GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  target_compile_options(${target} PRIVATE ${optimization})
  set(definitions KX_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KX_FIXTURE_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  target_compile_definitions(${target} PRIVATE ${definitions})
  if(Qt6::Test IN_LIST ARG_DEPS)
    # Not QtTest: it defines the test's own build folder, which differs from
    # program to program.
    kx_precompile(${target} gui_test${pch_variant} PROGRAM LIBS GTest::gtest Threads::Threads Qt6::Widgets
                  OPTIONS ${optimization} DEFINITIONS ${definitions} QT_NO_KEYWORDS HEADERS ${KX_PCH_STD} <gtest/gtest.h> ${KX_PCH_QT})
  else()
    kx_precompile(${target} test${pch_variant} PROGRAM LIBS GTest::gtest Threads::Threads OPTIONS ${optimization}
                  DEFINITIONS ${definitions}
                  HEADERS ${KX_PCH_STD} <gtest/gtest.h>)
  endif()
  # A hung program fails by name instead of holding the lane until CI's own limit.
  set(environment TZ=UTC LC_ALL=C ${ARG_ENV})
  if(ARG_SHARDS)
    math(EXPR last "${ARG_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${target}:${shard} COMMAND ${target} --gtest_brief=1)
      string(REPLACE "<shard>" "${shard}" shard_environment "${environment}")
      set_tests_properties(${target}:${shard} PROPERTIES TIMEOUT 1200 COST 1000 ENVIRONMENT
                           "${shard_environment};GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
  else()
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1)
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "${environment}" TIMEOUT 1200)
  endif()
endfunction()

# kx_bench(<target> SOURCES <files>... [DEPS <targets>...])
function(kx_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT TARGET benchmark::benchmark)
    find_package(benchmark REQUIRED)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  kx_unity_alone("${ARG_SOURCES}")
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} benchmark::benchmark)
  # What several benchmarks share: running the peer, printing ratios.
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/bench/support)
endfunction()

# kx_gui_module(<target> [DEPS <targets>...])
# Like kx_core_module for a folder of gui/: a library on Qt Widgets.
# Headers are included as "<folder>/<File>.h" from gui/.
function(kx_gui_module target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  add_library(${target} ${KX_MODULE_TYPE} ${sources})
  kx_unity_alone("${sources}")
  kx_module_properties(${target})
  set_target_properties(${target} PROPERTIES AUTOMOC ON)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/gui)
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} Qt6::Widgets)
  # The engine's headers use names such as "slots" that Qt's keyword macros would rewrite.
  target_compile_definitions(${target} PUBLIC QT_NO_KEYWORDS)
  kx_precompile(${target} gui LIBRARY LIBS Qt6::Widgets DEFINITIONS QT_NO_KEYWORDS HEADERS ${KX_PCH_STD} ${KX_PCH_QT})
endfunction()

# kx_add_module_folders(<parent> <folder>...)
# Adds the listed folders of <parent>; a listed folder without a
# CMakeLists.txt is an error, so the list cannot drift from the tree.
function(kx_add_module_folders parent)
  foreach(module IN LISTS ARGN)
    if(NOT EXISTS ${parent}/${module}/CMakeLists.txt)
      message(FATAL_ERROR "Module folder ${parent}/${module} has no CMakeLists.txt")
    endif()
    add_subdirectory(${parent}/${module})
  endforeach()
endfunction()

# kx_add_area_folders(<folder> [FIRST <subfolder>...])
# Adds every subfolder of <folder> that has a CMakeLists.txt; folders named
# gui* only when the GUI is built. The FIRST folders come first, in their
# order (why the order matters: the top CMakeLists.txt).
function(kx_add_area_folders parent)
  cmake_parse_arguments(ARG "" "" "FIRST" ${ARGN})
  set(first "")
  foreach(name IN LISTS ARG_FIRST)
    if(NOT EXISTS ${parent}/${name}/CMakeLists.txt)
      message(FATAL_ERROR "Folder ${parent}/${name} has no CMakeLists.txt")
    endif()
    list(APPEND first ${parent}/${name})
  endforeach()
  file(GLOB dirs LIST_DIRECTORIES true ${parent}/*)
  if(first)
    list(REMOVE_ITEM dirs ${first})
  endif()
  foreach(dir IN LISTS first dirs)
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      get_filename_component(name ${dir} NAME)
      if(name MATCHES "^gui" AND NOT KX_BUILD_GUI)
        continue()
      endif()
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# kx_fuzz_target(<target> SOURCES <files>... DEPS <targets>... [MAX_LEN <bytes>] [SEEDS <folder>] [RUNS <n>])
# A libFuzzer program over some of the parsers; only with KX_FUZZ (clang).
# Configure a separate folder with CC=clang-14 CXX=clang++-14 -DKX_FUZZ=ON
# (scripts/test --sanitize does), and add
# -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link,address,undefined so that the
# libraries are instrumented too. Each program is also a test: a bounded run
# of KX_FUZZ_RUNS inputs from a fixed seed, so a run is repeatable; new inputs
# go to a corpus in the build folder, committed seeds stay as they are.
set(KX_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz test runs")
function(kx_fuzz_target target)
  cmake_parse_arguments(ARG "" "MAX_LEN;SEEDS;RUNS" "SOURCES;DEPS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  kx_unity_alone("${ARG_SOURCES}")
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/core)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS})
  if(NOT ARG_MAX_LEN)
    set(ARG_MAX_LEN 65536)
  endif()
  if(NOT ARG_RUNS)
    set(ARG_RUNS ${KX_FUZZ_RUNS})
  endif()
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${target}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  add_test(NAME ${target}
           COMMAND ${target} -seed=1 -runs=${ARG_RUNS} -max_len=${ARG_MAX_LEN} -rss_limit_mb=2048
                   -timeout=10 ${corpus} ${ARG_SEEDS})
  set_tests_properties(${target} PROPERTIES ENVIRONMENT
                       "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1;LC_ALL=C;TZ=UTC")
endfunction()
