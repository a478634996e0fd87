# Small helpers shared by every folder's CMakeLists.txt.

# kv_source_dir_defines(files...): gives the files that name KV_SOURCE_DIR or
# KV_TESTDATA_DIR those two paths.  Only those files get them: a checkout's
# own path in the command line would keep every other object from being
# shared through the compiler cache with a clone in another folder.
function(kv_source_dir_defines)
  foreach(f ${ARGN})
    get_filename_component(abs ${f} ABSOLUTE)
    file(READ ${abs} text)
    string(FIND "${text}" "KV_SOURCE_DIR" a)
    string(FIND "${text}" "KV_TESTDATA_DIR" b)
    if(a GREATER -1 OR b GREATER -1)
      set_property(SOURCE ${abs} APPEND PROPERTY COMPILE_DEFINITIONS
                   KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                   KV_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
    endif()
  endforeach()
endfunction()

# kv_add_unit_test_target(target): adds a test program to kv_unit_tests, the
# target that builds what `ctest -L unit` runs (the sanitizer build builds
# only that).
function(kv_add_unit_test_target target)
  if(NOT TARGET kv_unit_tests)
    add_custom_target(kv_unit_tests)
  endif()
  add_dependencies(kv_unit_tests ${target})
endfunction()

# Adds each listed folder; a folder without a CMakeLists.txt stops the
# configuration, so a misspelt or removed folder is never skipped unseen.
function(kv_subdirs)
  foreach(dir ${ARGN})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "kv_subdirs: ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# kv_test_compile_options(target): the test programs' own sources are
# built for a quick build: optimised lightly and with line tables rather
# than full debug information (a failing test's backtrace still names
# functions, files and lines).  The code under test, in the libraries,
# keeps the build type's flags.
function(kv_test_compile_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-Og -g1>)
endfunction()

# Precompiled headers: the heavy headers that stay the same from build to
# build (wxWidgets, GoogleTest and GoogleMock, the standard library) are
# compiled once per build tree, by one small target per set, and every
# source that includes them reuses that target's result.  A set is a
# header in cmake/pch:
#   wx       the wx headers, for the libraries' *_wx sources (position-
#            independent code, as libraries are built);
#   test     GoogleTest and GoogleMock, for test programs (as executables
#            are built: g++ takes a precompiled header only where the
#            -fPIC/-fPIE setting is the same);
#   test_wx  both, for the window test programs.
# A precompiled header is only a cache of what the sources include
# themselves: each source still includes what it uses, and builds as well
# with KV_PCH=OFF.
function(kv_pch_target set out)
  # The target's folder is in every user's command line, and so in the
  # compiler cache's keys: a name of its own keeps the users' entries apart
  # from those of trees built before the checksum file (which the cache
  # could only verify by hashing the whole .gch again, and would try
  # first).
  set(pch kv_pchsum_${set})
  if(NOT TARGET ${pch})
    if(set STREQUAL "wx")
      add_library(${pch} STATIC ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
      target_link_libraries(${pch} PUBLIC ${wxWidgets_LIBRARIES})
    else()
      add_executable(${pch} ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
      target_link_libraries(${pch} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
      kv_test_compile_options(${pch})
      if(set STREQUAL "test_wx")
        target_link_libraries(${pch} PRIVATE ${wxWidgets_LIBRARIES})
      endif()
    endif()
    target_include_directories(${pch} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    # Named as an include, not by its absolute path, so that the
    # precompiled header of a checkout in another folder is the same and
    # what uses it hits in the compiler cache.
    target_precompile_headers(${pch} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:\"cmake/pch/${set}.h\">")
    # The .gch gets a checksum file beside it, written by the step that
    # writes the .gch (cmake/kv_pch_compile.sh), for the compiler cache to
    # hash in its place (CCACHE_PCH_EXTSUM, set by scripts/build.sh).
    set(launcher ${PROJECT_SOURCE_DIR}/cmake/kv_pch_compile.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
    set_target_properties(${pch} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
  endif()
  set(${out} ${pch} PARENT_SCOPE)
endfunction()

# kv_precompiled_headers(target set [ONLY sources...]): target reuses the
# set's precompiled headers; with ONLY, just the listed sources of it do.
function(kv_precompiled_headers target set)
  cmake_parse_arguments(KV "" "" "ONLY" ${ARGN})
  if(NOT KV_PCH)
    return()
  endif()
  kv_pch_target(${set} pch)
  target_precompile_headers(${target} REUSE_FROM ${pch})
  if(KV_ONLY)
    get_target_property(srcs ${target} SOURCES)
    foreach(src ${srcs})
      get_filename_component(abs ${src} ABSOLUTE)
      if(NOT abs IN_LIST KV_ONLY)
        set_source_files_properties(${abs} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
  endif()
endfunction()

# kv_library(name SOURCES ... LIBS ...): one static library per folder; the
# repository root is the include root, so headers are included as
# "qsh32/core/sshmalloc.h".
function(kv_library name)
  cmake_parse_arguments(KV "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${KV_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  if(KV_LIBS)
    target_link_libraries(${name} PUBLIC ${KV_LIBS})
  endif()
  set(wx_sources "")
  foreach(src ${KV_SOURCES})
    if(src MATCHES "_wx\\.cc$")
      get_filename_component(abs ${src} ABSOLUTE)
      list(APPEND wx_sources ${abs})
    endif()
  endforeach()
  if(wx_sources)
    kv_precompiled_headers(${name} wx ONLY ${wx_sources})
  endif()
endfunction()

# kv_test(name LABEL unit|peer|gui SOURCES ... LIBS ... [TIMEOUT s]): a
# GoogleTest program registered with CTest, whole, under one label.
function(kv_test name)
  cmake_parse_arguments(KV "" "LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT KV_LABEL)
    set(KV_LABEL unit)
  endif()
  if(NOT KV_TIMEOUT)
    set(KV_TIMEOUT 120)
  endif()
  add_executable(${name} ${KV_SOURCES})
  target_link_libraries(${name} PRIVATE ${KV_LIBS} GTest::gtest GTest::gmock kv_gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  kv_source_dir_defines(${KV_SOURCES})
  kv_test_compile_options(${name})
  if(KV_LABEL STREQUAL "gui")
    kv_precompiled_headers(${name} test_wx)
  else()
    kv_precompiled_headers(${name} test)
  endif()
  if(KV_LABEL STREQUAL "unit")
    kv_add_unit_test_target(${name})
  endif()
  # A display has one pointer, one keyboard focus and one clipboard: each
  # window test takes a display of its own from the pool the test command
  # starts (scripts/display.sh), and the launcher points it there and gives
  # it its own home folders.
  # Before each program the launcher readies the display with
  # kv_display_setup (tests/fixtures), which a suite also uses for a
  # screen of another size.
  set(display "")
  if(KV_LABEL STREQUAL "gui")
    set(display RESOURCE_GROUPS displays:1)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
                          "${PROJECT_SOURCE_DIR}/cmake/kv_window_test.sh;${PROJECT_BINARY_DIR}/tests/fixtures/kv_display_setup")
    add_dependencies(${name} kv_display_setup)
  endif()
  # A setting read or written with an accessor of another kind ends the
  # test program (client/settings/config.h).
  # Every program runs its cases in one process, as a user runs it by hand:
  # a process start is dear next to most cases (a window test program's
  # toolkit, a peer test program's servers, which its suites start once
  # for all their cases; under the sanitizers about 0.3 s to start and to
  # count the leaks at exit), and one process per case would hide what a
  # case leaves behind for the next.  A failed case is named in the
  # program's output.  The longest programs start first (COST), so that
  # one does not end the run alone.
  add_test(NAME ${name} COMMAND ${name})
  math(EXPR whole_timeout "${KV_TIMEOUT} * 8")
  set(cost 1)
  if(NOT KV_LABEL STREQUAL "unit")
    set(cost 100)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS ${KV_LABEL} TIMEOUT ${whole_timeout}
                       COST ${cost} ENVIRONMENT KV_SETTINGS_STRICT=1 ${display})
endfunction()

# kv_fuzz(name SOURCE file LIBS ... CORPUS dir): a libFuzzer target under
# clang (KV_FUZZ=ON); under g++ the same entry point is linked into a
# replay program that feeds it every file of the corpus as a unit test.
function(kv_fuzz name)
  cmake_parse_arguments(KV "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(KV_FUZZ)
    add_executable(${name} ${KV_SOURCE})
    target_link_libraries(${name} PRIVATE ${KV_LIBS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set_property(GLOBAL APPEND PROPERTY KV_FUZZ_TARGETS "${name}|${KV_CORPUS}")
  else()
    add_executable(${name}_replay ${KV_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cc)
    target_link_libraries(${name}_replay PRIVATE ${KV_LIBS})
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME fuzz_replay.${name} COMMAND ${name}_replay ${KV_CORPUS})
    kv_add_unit_test_target(${name}_replay)
    set_tests_properties(fuzz_replay.${name} PROPERTIES LABELS unit TIMEOUT 120
                         ENVIRONMENT KV_SETTINGS_STRICT=1)
  endif()
endfunction()

# kv_folder_library(name LIBS ...): a static library of every .cc/.c file in
# the calling folder (sub-folders excluded).
function(kv_folder_library name)
  cmake_parse_arguments(KV "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex ${KV_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "/${ex}$")
  endforeach()
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cc)
  endif()
  kv_library(${name} SOURCES ${srcs} LIBS ${KV_LIBS})
endfunction()

# kv_folder_tests(LIBS ... [ALONE files...]): the unit tests of the calling
# folder (every *_test.cc but *_peer_test.cc and *_gui_test.cc) become one
# test program, <folder>_unit_tests; each *_peer_test.cc and *_gui_test.cc
# is a program of its own (peer test programs start their servers, window
# test programs their displays and the toolkit, per program), labelled
# peer and gui.  GUI tests are left out when the GUI is not built.  A unit
# test named in ALONE is a program of its own too (one whose definitions
# take the place of the library's at link time).
function(kv_folder_tests)
  cmake_parse_arguments(KV "" "" "LIBS;GUI_LIBS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cc)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  set(unit_sources "")
  foreach(t ${tests})
    get_filename_component(base ${t} NAME_WE)
    get_filename_component(file ${t} NAME)
    set(label unit)
    set(libs ${KV_LIBS})
    if(base MATCHES "_peer_test$")
      set(label peer)
    elseif(base MATCHES "_gui_test$")
      set(label gui)
      if(NOT KV_GUI)
        continue()
      endif()
      list(APPEND libs ${KV_GUI_LIBS} PkgConfig::KV_GTK3)
    elseif(NOT file IN_LIST KV_ALONE)
      list(APPEND unit_sources ${t})
      continue()
    endif()
    kv_test(${prefix}_${base} LABEL ${label} SOURCES ${t} LIBS ${libs} kv_test_fixtures)
  endforeach()
  if(unit_sources)
    kv_test(${prefix}_unit_tests LABEL unit SOURCES ${unit_sources} LIBS ${KV_LIBS} kv_test_fixtures)
  endif()
endfunction()

# kv_help_book(target library program_folder): the help book in the
# calling folder's help/ (the .hhp file, its contents and index, one page
# per topic) goes to the "Documentation" folder beside the program that
# lives in program_folder (below the build tree's top), in the build tree
# and when installed; the copy is `target`, and `library` depends on it.
function(kv_help_book target library program_folder)
  file(GLOB files CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/help/*)
  set(dir ${PROJECT_BINARY_DIR}/${program_folder}/Documentation)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/help-book.stamp)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${files} ${dir}
    COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
    DEPENDS ${files}
    COMMENT "Copying the help book to ${dir}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${stamp})
  add_dependencies(${library} ${target})
  install(FILES ${files} DESTINATION bin/Documentation)
endfunction()
