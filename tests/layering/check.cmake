# Fails when an include runs against the program's layering.
#   cmake -DSOURCE_DIR=<tree> -P check.cmake
#
# Each folder names the folders it may include from; a project include is
# "folder/...". dsp/, kernels/ and runtime/ also take no system header: only
# the C and C++ standard library's and the processor's intrinsics, so that
# what touches the operating system goes through platform/.
cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "usage: cmake -DSOURCE_DIR=<tree> -P check.cmake")
endif()

set(allowed_base base)
set(allowed_platform base platform)
set(allowed_runtime base platform runtime)
set(allowed_kernels base runtime kernels)
set(allowed_dsp base runtime kernels dsp)
set(allowed_audio base platform runtime kernels dsp audio)
set(allowed_update base platform update)
set(allowed_events base platform events)
set(allowed_cli base platform audio cli)
set(allowed_app base platform runtime audio dsp events update app)
set(allowed_support base support)
set(allowed_bench base platform runtime kernels dsp audio support bench)
set(allowed_tests base platform runtime kernels dsp audio update events app support tests)
set(folders base platform runtime kernels dsp audio update events cli app support bench tests)
set(pure runtime kernels dsp)

# The project's folders, which a quoted include of another name is not.
set(project_folders ${folders} res scripts cmake)

# The headers a pure folder may take in angle brackets: the C++ standard
# library's (no suffix), the C library's standard ones, and the intrinsics.
set(standard_c_headers assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h math.h stddef.h stdint.h
    stdio.h stdlib.h string.h time.h)
set(intrinsics_headers immintrin.h emmintrin.h xmmintrin.h pmmintrin.h smmintrin.h x86intrin.h arm_neon.h)

set(violations "")
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/${folder}/*.h" "${SOURCE_DIR}/${folder}/*.cpp"
       "${SOURCE_DIR}/${folder}/*.inc")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
    # The fuzz targets and the layering fixtures are trees of their own.
    if(shown MATCHES "^tests/(fuzz|layering)/")
      continue()
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(target "${CMAKE_MATCH_1}")
        if(target MATCHES "^([A-Za-z0-9_]+)/")
          set(top "${CMAKE_MATCH_1}")
          if(top IN_LIST project_folders AND NOT top IN_LIST allowed_${folder})
            list(JOIN allowed_${folder} ", " may)
            list(APPEND violations "${shown}: includes \"${target}\" (${folder}/ may include ${may})")
          endif()
        endif()
      elseif(folder IN_LIST pure AND line MATCHES "#[ \t]*include[ \t]*<([^>]+)>")
        set(target "${CMAKE_MATCH_1}")
        if(NOT target MATCHES "^[a-z_]+$" AND NOT target IN_LIST standard_c_headers
           AND NOT target IN_LIST intrinsics_headers)
          list(APPEND violations "${shown}: includes the system header <${target}> (${folder}/ reaches the system through platform/)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations)
  list(JOIN violations "\n" text)
  message("layering broken:\n${text}")
  message(FATAL_ERROR "layering broken")
endif()
message("layering kept")
