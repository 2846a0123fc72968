# Profile-guided optimisation of the release program. An instrumented build
# of the same sources (in pgo/build under the build folder) runs the training
# corpus (script tests, examples, generated programs and the benchmark
# workloads cut down, see pgo-train.cmake); the library and the program are
# then compiled with the profile it wrote. Any change to a source or to the
# corpus makes the profile again and recompiles everything.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(STATUS "QUELM_PGO: not with ${CMAKE_CXX_COMPILER_ID}; building without a profile")
  return()
endif()

set(QUELM_PGO_DIR ${CMAKE_BINARY_DIR}/pgo)
set(QUELM_PGO_STAMP ${QUELM_PGO_DIR}/profile.stamp)
# The generated programs and the cut-down workloads need Python; without it
# the training runs the workloads at full size instead.
find_package(Python3 COMPONENTS Interpreter)
set(QUELM_PGO_SCALE 10 CACHE STRING "The training runs the benchmark workloads at their size divided by this")
set(QUELM_PGO_PYTHON "")
if(Python3_Interpreter_FOUND)
  set(QUELM_PGO_PYTHON ${Python3_EXECUTABLE})
endif()
file(GLOB_RECURSE QUELM_PGO_INPUTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/*.cpp ${CMAKE_SOURCE_DIR}/src/*.h
  ${CMAKE_SOURCE_DIR}/cmd/quelm/*.cpp ${CMAKE_SOURCE_DIR}/cmd/quelm/*.h
  ${CMAKE_SOURCE_DIR}/include/*.h
  ${CMAKE_SOURCE_DIR}/tests/scripts/*.qm ${CMAKE_SOURCE_DIR}/tests/scripts/*.in
  ${CMAKE_SOURCE_DIR}/tests/scripts/*.args ${CMAKE_SOURCE_DIR}/examples/*.qm
  ${CMAKE_SOURCE_DIR}/bench/*.qm)
list(APPEND QUELM_PGO_INPUTS ${CMAKE_SOURCE_DIR}/bench/run
  ${CMAKE_SOURCE_DIR}/tests/differential/generate.py)

add_custom_command(OUTPUT ${QUELM_PGO_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${QUELM_PGO_DIR}/data
  COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${QUELM_PGO_DIR}/build
    -G ${CMAKE_GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
    -DQUELM_TESTS=OFF -DQUELM_PGO=OFF -DQUELM_COMPILED_EVAL=${QUELM_COMPILED_EVAL}
    "-DCMAKE_CXX_FLAGS=-fprofile-generate=${QUELM_PGO_DIR}/data -fprofile-prefix-path=${QUELM_PGO_DIR}/build -fprofile-update=single"
  COMMAND ${CMAKE_COMMAND} --build ${QUELM_PGO_DIR}/build --target quelm
  COMMAND ${CMAKE_COMMAND} -DQUELM=${QUELM_PGO_DIR}/build/quelm
    -DSOURCE=${CMAKE_SOURCE_DIR} -DWORK=${QUELM_PGO_DIR}/corpus -DPYTHON=${QUELM_PGO_PYTHON}
    -DSCALE=${QUELM_PGO_SCALE}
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
