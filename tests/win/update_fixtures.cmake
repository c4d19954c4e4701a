# The update's fixtures and its tests under Wine with real processes, files
# and a loopback server: fixture programs built here with chosen version
# resources, a 32-bit one from the i686 cross compiler, an x64 DLL and an x64
# console program; signed copies and the server are made by
# update_tests/run.sh when the tests run.
if(NOT WIN32)
  return()
endif()

set(update_fixture_dir ${CMAKE_BINARY_DIR}/update-fixtures)
set(update_tests_src ${CMAKE_CURRENT_LIST_DIR}/update_tests)

# A resource script of the program's own resources with the given version:
# res/kavrimot-mastering.rc included under a build_config.h of that version.
function(update_fixture_resources version out)
  string(REPLACE "." ";" parts ${version})
  list(GET parts 0 KAVRIMOT_VERSION_MAJOR)
  list(GET parts 1 KAVRIMOT_VERSION_MINOR)
  list(GET parts 2 KAVRIMOT_VERSION_PATCH)
  set(KAVRIMOT_VERSION ${version})
  set(dir ${update_fixture_dir}/config-${version})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.h.in ${dir}/build_config.h @ONLY)
  file(WRITE ${dir}/fixture.rc.in "#include \"${CMAKE_SOURCE_DIR}/res/kavrimot-mastering.rc\"\n")
  configure_file(${dir}/fixture.rc.in ${dir}/fixture.rc COPYONLY)
  set_source_files_properties(${dir}/fixture.rc PROPERTIES
    COMPILE_DEFINITIONS "KAVRIMOT_MANIFEST=\\\"${KAVRIMOT_GENERATED_DIR}/kavrimot-mastering.manifest\\\""
    INCLUDE_DIRECTORIES "${dir};${CMAKE_SOURCE_DIR}/res"
    OBJECT_DEPENDS "${dir}/build_config.h")
  set(${out} ${dir}/fixture.rc PARENT_SCOPE)
endfunction()

function(update_fixture_output target name)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name}
    RUNTIME_OUTPUT_DIRECTORY ${update_fixture_dir} LIBRARY_OUTPUT_DIRECTORY ${update_fixture_dir})
endfunction()

update_fixture_resources(1.0.3 rc103)
update_fixture_resources(1.0.4 rc104)

foreach(v 103 104)
  add_executable(update_fixture_${v} WIN32 ${update_tests_src}/fixture_main.cpp ${rc${v}})
  target_link_libraries(update_fixture_${v} PRIVATE kavrimot_update)
  target_link_options(update_fixture_${v} PRIVATE -municode)
  update_fixture_output(update_fixture_${v} fixture-${v})
endforeach()

# Releases that cannot run: one crashes at once, one never shows a window.
foreach(broken crash hang)
  add_executable(update_fixture_104_${broken} WIN32 ${update_tests_src}/fixture_main.cpp ${rc104})
  target_link_libraries(update_fixture_104_${broken} PRIVATE kavrimot_update)
  target_link_options(update_fixture_104_${broken} PRIVATE -municode)
  update_fixture_output(update_fixture_104_${broken} fixture-104-${broken})
endforeach()
target_compile_definitions(update_fixture_104_crash PRIVATE KAVRIMOT_FIXTURE_BROKEN=1)
target_compile_definitions(update_fixture_104_hang PRIVATE KAVRIMOT_FIXTURE_BROKEN=2)

add_executable(update_fixture_noversion WIN32 ${update_tests_src}/fixture_main.cpp)
target_link_libraries(update_fixture_noversion PRIVATE kavrimot_update)
target_link_options(update_fixture_noversion PRIVATE -municode)
update_fixture_output(update_fixture_noversion fixture-noversion)

add_executable(update_fixture_console ${update_tests_src}/probe.cpp ${rc104})
target_link_options(update_fixture_console PRIVATE -municode)
update_fixture_output(update_fixture_console probe)

add_library(update_fixture_dll SHARED ${update_tests_src}/fixture_dll.cpp ${rc104})
set_target_properties(update_fixture_dll PROPERTIES PREFIX "")
update_fixture_output(update_fixture_dll fixture-dll)

# The 32-bit program, from the i686 cross compiler.
set(i686_dir ${update_fixture_dir}/i686)
add_custom_command(OUTPUT ${update_fixture_dir}/fixture-i686.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${i686_dir}
  COMMAND i686-w64-mingw32-windres -I${update_fixture_dir}/config-1.0.4 -I${CMAKE_SOURCE_DIR}/res
          "-DKAVRIMOT_MANIFEST=\\\"${KAVRIMOT_GENERATED_DIR}/kavrimot-mastering.manifest\\\""
          -O coff -o ${i686_dir}/fixture.res ${CMAKE_SOURCE_DIR}/res/kavrimot-mastering.rc
  COMMAND i686-w64-mingw32-gcc-posix -mwindows -static -o ${update_fixture_dir}/fixture-i686.exe
          ${update_tests_src}/fixture_i686.c ${i686_dir}/fixture.res
  DEPENDS ${update_tests_src}/fixture_i686.c ${CMAKE_SOURCE_DIR}/res/kavrimot-mastering.rc
          ${update_fixture_dir}/config-1.0.4/build_config.h
  COMMENT "Building the 32-bit update fixture" VERBATIM)
add_custom_target(update_fixture_i686 DEPENDS ${update_fixture_dir}/fixture-i686.exe)

# The tests: in-process checks and real processes, around a loopback server.
file(GLOB update_tests CONFIGURE_DEPENDS ${update_tests_src}/*_test.cpp)
add_executable(kavrimot_update_tests ${update_tests} ${CMAKE_CURRENT_LIST_DIR}/../support/fixtures.cpp)
target_include_directories(kavrimot_update_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/.. ${update_tests_src})
target_link_libraries(kavrimot_update_tests PRIVATE kavrimot_update ${GTEST_TARGETS})
target_compile_definitions(kavrimot_update_tests PRIVATE KAVRIMOT_UPDATE_FIXTURES="Z:${update_fixture_dir}")
add_dependencies(kavrimot_update_tests update_fixture_103 update_fixture_104 update_fixture_104_crash
                 update_fixture_104_hang update_fixture_noversion
                 update_fixture_console update_fixture_dll update_fixture_i686)
add_test(NAME update
  COMMAND ${update_tests_src}/run.sh ${CMAKE_BINARY_DIR}/update-tests ${update_fixture_dir}
          $<TARGET_FILE:kavrimot_update_tests>)
# Its Windows processes run in the build's prefix, so inside the test run's
# Wine server like every other test there: outside it they would start a
# server of their own while the fixture replaces the prefix's server, and be
# killed by it (a killed Wine process ends with code 0) or hold it up.
set_tests_properties(update PROPERTIES TIMEOUT 900 ${under_wine})

# The end-to-end update under Xvfb and Wine: two builds of the window program
# of their own, a loopback server, the question answered with xdotool.
add_test(NAME update_end_to_end COMMAND ${CMAKE_SOURCE_DIR}/scripts/e2e-update.sh ${CMAKE_BINARY_DIR})
set_tests_properties(update_end_to_end PROPERTIES TIMEOUT 1800)
