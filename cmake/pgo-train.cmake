# Runs the training scripts with the instrumented program (cmake -P, given
# QUELM, SCRIPTS and BENCH): each script test from its own folder, then each
# benchmark workload. What they print, and whether they fail, does not matter.
file(GLOB_RECURSE scripts ${SCRIPTS}/*.qm)
file(GLOB workloads ${BENCH}/*.qm)
foreach(script ${scripts} ${workloads})
  get_filename_component(dir ${script} DIRECTORY)
  execute_process(COMMAND ${QUELM} ${script}
    WORKING_DIRECTORY ${dir} INPUT_FILE /dev/null OUTPUT_QUIET ERROR_QUIET TIMEOUT 120)
endforeach()
