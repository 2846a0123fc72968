# Runs the training corpus with the instrumented program (cmake -P, given
# QUELM, SOURCE, WORK, SCALE and, when Python is at hand, PYTHON). The corpus is
# broad on purpose, so that no one way of writing a program decides what the
# compiler treats as hot:
#   - every script test, as its test runs it: from its own folder, with the
#     words of NAME.args, or NAME.in fed to the prompt;
#   - every example;
#   - programs written by the differential test's generator (fixed seed), which
#     rebind builtins, recurse to the depth limit, fail and rescue;
#   - every benchmark workload, its size divided by SCALE (bench/run --write-scaled).
# Without Python the last two give way to the workloads at full size. What the
# runs print, and whether they fail, does not matter. A run stopped by its
# timeout writes no profile, so a generated program that never ends costs
# only its timeout.
set(home ${WORK}/home)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${home})

function(train dir timeout)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env HOME=${home} ${QUELM} ${ARGN}
    WORKING_DIRECTORY ${dir} INPUT_FILE ${input} OUTPUT_QUIET ERROR_QUIET TIMEOUT ${timeout})
endfunction()

set(input /dev/null)
file(GLOB_RECURSE tests ${SOURCE}/tests/scripts/*.qm)
foreach(script ${tests})
  get_filename_component(dir ${script} DIRECTORY)
  get_filename_component(name ${script} NAME_WE)
  set(args "")
  if(EXISTS ${dir}/${name}.args)
    file(READ ${dir}/${name}.args args)
    separate_arguments(args UNIX_COMMAND "${args}")
  endif()
  train(${dir} 60 ${script} ${args})
endforeach()
file(GLOB_RECURSE prompts ${SOURCE}/tests/scripts/*.in)
foreach(input ${prompts})
  get_filename_component(dir ${input} DIRECTORY)
  train(${dir} 60)
endforeach()
set(input /dev/null)

file(GLOB examples ${SOURCE}/examples/*.qm)
foreach(script ${examples})
  train(${SOURCE}/examples 60 ${script})
endforeach()

if(PYTHON)
  execute_process(COMMAND ${PYTHON} ${SOURCE}/tests/differential/generate.py
      --seed 7 --count 400 --out ${WORK}/generated
    RESULT_VARIABLE generated OUTPUT_QUIET)
  execute_process(COMMAND ${PYTHON} ${SOURCE}/bench/run --write-scaled ${WORK}/bench --scale ${SCALE}
    RESULT_VARIABLE scaled OUTPUT_QUIET)
endif()
if(PYTHON AND generated EQUAL 0)
  file(GLOB programs ${WORK}/generated/*.qm)
  foreach(script ${programs})
    train(${WORK}/generated 2 ${script})
  endforeach()
endif()
if(PYTHON AND scaled EQUAL 0)
  file(GLOB workloads ${WORK}/bench/*.qm)
else()
  file(GLOB workloads ${SOURCE}/bench/*.qm)
endif()
foreach(script ${workloads})
  train(${SOURCE}/bench 120 ${script})
endforeach()
