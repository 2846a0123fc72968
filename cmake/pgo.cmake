# Profile-guided optimisation of the release program. An instrumented build
# of the same sources (in pgo/build under the build folder) runs the training
# scripts (the script tests and the benchmark workloads); the library and the
# program are then compiled with the profile it wrote. Any change to a source
# or a training script makes the profile again and recompiles everything.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "QUELM_PGO: not with ${CMAKE_CXX_COMPILER_ID}; building without a profile")
  return()
endif()

set(QUELM_PGO_DIR ${CMAKE_BINARY_DIR}/pgo)
set(QUELM_PGO_STAMP ${QUELM_PGO_DIR}/profile.stamp)
file(GLOB_RECURSE QUELM_PGO_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h
  ${CMAKE_SOURCE_DIR}/cmd/quelm/*.cpp ${CMAKE_SOURCE_DIR}/cmd/quelm/*.h
  ${CMAKE_SOURCE_DIR}/include/*.h
  ${CMAKE_SOURCE_DIR}/tests/scripts/*.qm ${CMAKE_SOURCE_DIR}/bench/*.qm)

add_custom_command(OUTPUT ${QUELM_PGO_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELM_PGO_DIR}/data
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${QUELM_PGO_DIR}/build
    -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DQUELM_TESTS=OFF -DQUELM_PGO=OFF -DQUELM_COMPILED_EVAL=${QUELM_COMPILED_EVAL}
    "-DCMAKE_CXX_FLAGS=-fprofile-generate=${QUELM_PGO_DIR}/data -fprofile-prefix-path=${QUELM_PGO_DIR}/build -fprofile-update=single"
  COMMAND ${CMAKE_COMMAND} --build ${QUELM_PGO_DIR}/build --target quelm
  COMMAND ${CMAKE_COMMAND} -DQUELM=${QUELM_PGO_DIR}/build/quelm
    -DSCRIPTS=${CMAKE_SOURCE_DIR}/tests/scripts -DBENCH=${CMAKE_SOURCE_DIR}/bench
    -P ${CMAKE_SOURCE_DIR}/cmake/pgo-train.cmake
  COMMAND ${CMAKE_COMMAND} -E touch ${QUELM_PGO_STAMP}
  DEPENDS ${QUELM_PGO_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/pgo-train.cmake
  COMMENT "Training the profile for the release program"
  VERBATIM)
add_custom_target(quelm_profile DEPENDS ${QUELM_PGO_STAMP})

# Functions the training never ran are compiled as without a profile.
set(QUELM_PGO_USE -fprofile-use=${QUELM_PGO_DIR}/data -fprofile-prefix-path=${CMAKE_BINARY_DIR}
  -fprofile-partial-training -Wno-missing-profile)
foreach(target quelm_core quelm_shell quelm)
  target_compile_options(${target} PRIVATE ${QUELM_PGO_USE})
  add_dependencies(${target} quelm_profile)
  get_target_property(sources ${target} SOURCES)
  set_source_files_properties(${sources} PROPERTIES OBJECT_DEPENDS ${QUELM_PGO_STAMP})
endforeach()
