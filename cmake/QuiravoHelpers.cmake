set(QUIRAVO_TEST_UNITY_BATCH 8 CACHE STRING "Test files of one program compiled together in one unit")

# The longest one test entry may run: the test command's own limit
# (scripts/test.sh gives ctest --timeout 900). An entry's limit replaces the
# command's, so a tighter one would end an entry that a busy machine only
# slowed; the few entries that need longer set more.
set(QUIRAVO_TEST_TIMEOUT 900)

# quiravo_write_units(OUT name batch sources...): writes units of `batch`
# sources each, named after `name`, into the current binary folder and sets
# OUT to their paths. A unit includes its files by paths relative to the
# source root, so that ccache under CCACHE_BASEDIR shares it between clones.
function(quiravo_write_units out name batch)
  set(units "")
  set(content "")
  set(count 0)
  list(LENGTH ARGN left)
  foreach(source IN LISTS ARGN)
    get_filename_component(path "${source}" ABSOLUTE)
    file(RELATIVE_PATH rel "${QUIRAVO_SOURCE_ROOT}" "${path}")
    string(APPEND content "#include \"${rel}\"\n")
    math(EXPR count "${count} + 1")
    math(EXPR left "${left} - 1")
    if(count EQUAL batch OR left EQUAL 0)
      list(LENGTH units index)
      set(unit "${CMAKE_CURRENT_BINARY_DIR}/${name}_unit${index}.cpp")
      file(CONFIGURE OUTPUT "${unit}" CONTENT "${content}")
      list(APPEND units "${unit}")
      set(content "")
      set(count 0)
    endif()
  endforeach()
  set(${out} "${units}" PARENT_SCOPE)
endfunction()

# quiravo_test(NAME SOURCES... LIBS ... [SEPARATE files...] [STANDALONE]): one
# GoogleTest executable registered with ctest, with the tests' own main
# (tests/support), which ends the process's runtime after the tests. STANDALONE
# programs test code that links none of the application's (relprobe, the
# effects library, the trackpad engine): they start no runtime and keep
# GoogleTest's own main.
# Its test files are compiled a few at a time in one unit: each parsed
# GoogleTest and the project's headers again on its own, which was most of the
# build. SEPARATE names test files that are compiled on their own because they
# declare a name another file of the program also declares; support sources (the counting allocator, the lock interposer)
# always are. The units include their files by paths relative to the source
# root, so that ccache under CCACHE_BASEDIR still shares them between clones.
function(quiravo_test name)
  cmake_parse_arguments(T "STANDALONE" "" "SOURCES;LIBS;SEPARATE" ${ARGN})
  set(grouped "")
  set(alone "")
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(file "${source}" NAME)
    if(file MATCHES "_test\\.cpp$" AND NOT file IN_LIST T_SEPARATE)
      list(APPEND grouped "${source}")
    else()
      list(APPEND alone "${source}")
    endif()
  endforeach()
  quiravo_write_units(units ${name} ${QUIRAVO_TEST_UNITY_BATCH} ${grouped})
  add_executable(${name} ${units} ${alone})
  target_include_directories(${name} PRIVATE "${QUIRAVO_SOURCE_ROOT}")
  if(T_STANDALONE)
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest quiravo_test_main GTest::gmock)
  endif()
  target_compile_definitions(${name} PRIVATE QUIRAVO_SOURCE_DIR="${QUIRAVO_SOURCE_ROOT}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${QUIRAVO_TEST_TIMEOUT})
endfunction()

set(QUIRAVO_LIBRARY_UNITY_BATCH 8 CACHE STRING "Source files of one library compiled together in one unit (1: each on its own)")

# quiravo_unity(TARGET [SEPARATE files...]): compile the target's own .cpp files
# a few at a time in one unit, like the test programs: each file parsed the
# standard library, fmt and the JSON headers again, which was most of a
# library's build. Generated sources, files with options or definitions of
# their own and the SEPARATE files (they declare a file-local name another
# file of the target also declares, or draw a false warning from GCC when
# compiled beside others) stay on their own. Call it at the end of
# the target's folder, once its source properties are set. The units include
# their files by paths relative to the source root, so that ccache under
# CCACHE_BASEDIR still shares them between clones.
function(quiravo_unity target)
  cmake_parse_arguments(U "" "" "SEPARATE" ${ARGN})
  if(QUIRAVO_LIBRARY_UNITY_BATCH LESS_EQUAL 1)
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(grouped "")
  set(kept "")
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    get_filename_component(file "${path}" NAME)
    set(own "")
    foreach(property COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES GENERATED)
      get_source_file_property(value "${source}" ${property})
      if(value)
        set(own "${property}")
      endif()
    endforeach()
    string(FIND "${path}/" "${QUIRAVO_SOURCE_ROOT}/" in_tree)
    string(FIND "${path}/" "${CMAKE_BINARY_DIR}/" in_build)
    if(path MATCHES "\\.cpp$" AND own STREQUAL "" AND in_tree EQUAL 0 AND NOT in_build EQUAL 0
       AND NOT file IN_LIST U_SEPARATE)
      list(APPEND grouped "${path}")
    else()
      list(APPEND kept "${source}")
    endif()
  endforeach()
  list(LENGTH grouped left)
  if(left LESS 2)
    return()
  endif()
  quiravo_write_units(units ${target} ${QUIRAVO_LIBRARY_UNITY_BATCH} ${grouped})
  set_property(TARGET ${target} PROPERTY SOURCES ${kept} ${units})
  target_include_directories(${target} PRIVATE "${QUIRAVO_SOURCE_ROOT}")
endfunction()

# quiravo_subdirs(dir...): add each folder that holds a CMakeLists.txt.
function(quiravo_subdirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# quiravo_all_subdirs(): add every child folder that holds a CMakeLists.txt, in name order.
function(quiravo_all_subdirs)
  file(GLOB children LIST_DIRECTORIES true RELATIVE "${CMAKE_CURRENT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/*")
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}/${dir}" AND EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# quiravo_bench(NAME SOURCES... LIBS ...): one Google Benchmark program.
function(quiravo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# quiravo_fuzz_object(OUT source): the rule, made once per source, that
# compiles the source for fuzzing. Every fuzz object sees the include folders
# of all the pkg-config modules fuzz targets use, so one object serves them all.
function(quiravo_fuzz_object out source)
  if(NOT DEFINED QUIRAVO_FUZZ_PKG_CFLAGS)
    pkg_check_modules(quiravo_fuzz_pkgs REQUIRED glib-2.0 zlib)
    set(QUIRAVO_FUZZ_PKG_CFLAGS ${quiravo_fuzz_pkgs_CFLAGS} CACHE INTERNAL "")
  endif()
  file(RELATIVE_PATH rel "${QUIRAVO_SOURCE_ROOT}" "${source}")
  string(MAKE_C_IDENTIFIER "${rel}" key)
  set(object "${CMAKE_BINARY_DIR}/fuzz_objects/${key}.o")
  get_property(made GLOBAL PROPERTY QUIRAVO_FUZZ_OBJECTS)
  if(NOT object IN_LIST made)
    set_property(GLOBAL APPEND PROPERTY QUIRAVO_FUZZ_OBJECTS "${object}")
    set(launcher "")
    if(CCACHE_PROGRAM)
      set(launcher "${CCACHE_PROGRAM}")
    endif()
    add_custom_command(
      OUTPUT "${object}"
      COMMAND ${launcher} ${QUIRAVO_CLANGXX} -std=c++20 -g -O1 -fno-omit-frame-pointer -ffp-contract=off
              -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
              -I${QUIRAVO_SOURCE_ROOT}/src -I${QUIRAVO_SOURCE_ROOT} ${QUIRAVO_FUZZ_PKG_CFLAGS}
              -MD -MF "${object}.d" -c "${source}" -o "${object}"
      DEPENDS "${source}"
      DEPFILE "${object}.d"
      COMMENT "Compiling ${rel} for fuzzing with clang"
      VERBATIM)
  endif()
  set(${out} "${object}" PARENT_SCOPE)
endfunction()

# quiravo_fuzz(NAME SOURCES... [PKG module...] [SECONDS n] [SEEDS text...]): a libFuzzer target
# built with clang under AddressSanitizer and UBSan (the main build may use
# g++), registered with ctest to run for a bounded time from a seed corpus
# that the build writes; PKG names pkg-config modules the target links (their
# include folders are among those every fuzz object is compiled with).
# Skipped with a note when clang or libFuzzer is missing.
function(quiravo_fuzz name)
  cmake_parse_arguments(F "" "SECONDS" "SOURCES;SEEDS;PKG" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  find_program(QUIRAVO_CLANGXX NAMES clang++ clang++-14)
  if(NOT QUIRAVO_CLANGXX)
    message(STATUS "fuzz target ${name}: no clang++, skipped")
    return()
  endif()
  execute_process(COMMAND ${QUIRAVO_CLANGXX} -print-file-name=libclang_rt.fuzzer-x86_64.a
                  OUTPUT_VARIABLE fuzzer_lib OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT EXISTS "${fuzzer_lib}")
    execute_process(COMMAND ${QUIRAVO_CLANGXX} -print-resource-dir
                    OUTPUT_VARIABLE resource_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT EXISTS "${resource_dir}/lib/linux/libclang_rt.fuzzer-x86_64.a")
      message(STATUS "fuzz target ${name}: no libFuzzer runtime, skipped")
      return()
    endif()
  endif()
  set(pkg_ldflags "")
  if(F_PKG)
    pkg_check_modules(fuzz_${name} REQUIRED ${F_PKG})
    set(pkg_ldflags ${fuzz_${name}_LDFLAGS})
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${name}_bin")
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
  file(REMOVE_RECURSE "${corpus}")
  set(i 0)
  foreach(seed IN LISTS F_SEEDS)
    file(WRITE "${corpus}/seed${i}" "${seed}")
    math(EXPR i "${i} + 1")
  endforeach()
  file(MAKE_DIRECTORY "${corpus}")
  # Each source is compiled once into an object that every target fuzzing it
  # shares (the same flags give the same object), in parallel, with its
  # header dependencies from the compiler.
  set(objects "")
  foreach(source IN LISTS F_SOURCES)
    quiravo_fuzz_object(object "${source}")
    list(APPEND objects "${object}")
  endforeach()
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${QUIRAVO_CLANGXX} -fsanitize=fuzzer,address,undefined ${objects} ${pkg_ldflags} -lfmt -lpthread -o "${out}"
    DEPENDS ${objects}
    COMMENT "Linking fuzz target ${name} with clang"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS "${out}")
  # A private copy of the corpus per run, so new findings never pile up in the build tree.
  add_test(NAME fuzz.${name}
           COMMAND sh -c "rm -rf \"$1.run\" && cp -r \"$1\" \"$1.run\" && \"$0\" -max_total_time=${F_SECONDS} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 \"$1.run\""
                   "${out}" "${corpus}")
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT ${QUIRAVO_TEST_TIMEOUT} COST 25)
endfunction()

# quiravo_folder_library(FOLDER [PUBLIC libs...] [PRIVATE libs...] [EXCLUDE files...] [SEPARATE files...]):
# the static library quiravo_<FOLDER> (alias quiravo::<FOLDER>) of every .cpp file
# in the calling folder. PUBLIC names exactly the lower folders its headers and
# sources include; headers are included as "<folder>/<file>.h". Its files are
# compiled in units (quiravo_unity); SEPARATE is passed on.
function(quiravo_folder_library folder)
  cmake_parse_arguments(L "" "" "PUBLIC;PRIVATE;EXCLUDE;SEPARATE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(excluded IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${excluded}")
  endforeach()
  add_library(quiravo_${folder} STATIC ${sources})
  add_library(quiravo::${folder} ALIAS quiravo_${folder})
  target_include_directories(quiravo_${folder} PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
  target_link_libraries(quiravo_${folder} PUBLIC ${L_PUBLIC} PRIVATE ${L_PRIVATE})
  # After the rest of the folder, which may still set source properties.
  cmake_language(EVAL CODE "cmake_language(DEFER CALL quiravo_unity quiravo_${folder} SEPARATE ${L_SEPARATE})")
endfunction()
