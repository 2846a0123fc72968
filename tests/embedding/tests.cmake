# Tests of the embedding interface, the example host and scripts, the guides'
# examples and the installed package. Included from tests/CMakeLists.txt.
set(QUELM_EMBED_TESTS ${CMAKE_CURRENT_LIST_DIR})
find_program(QUELM_AWK NAMES awk gawk mawk REQUIRED)

# The public interface, used through the public header only.
add_executable(quelm_api_test ${QUELM_EMBED_TESTS}/api_test.cpp)
target_link_libraries(quelm_api_test PRIVATE quelm::quelm GTest::gtest GTest::gtest_main)
gtest_discover_tests(quelm_api_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)
# Running out of memory, and the memory budget.
add_executable(quelm_memory_test ${QUELM_EMBED_TESTS}/memory_test.cpp)
target_link_libraries(quelm_memory_test PRIVATE quelm::quelm GTest::gtest GTest::gtest_main)
gtest_discover_tests(quelm_memory_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)

# Interrupts of long work, from another thread.
add_executable(quelm_interrupt_test ${QUELM_EMBED_TESTS}/interrupt_test.cpp)
target_link_libraries(quelm_interrupt_test PRIVATE quelm::quelm GTest::gtest GTest::gtest_main)
gtest_discover_tests(quelm_interrupt_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)

# The example host program, built here against the library of this build.
add_subdirectory(${PROJECT_SOURCE_DIR}/examples/embed ${CMAKE_CURRENT_BINARY_DIR}/embed)
add_test(NAME embed/host
  COMMAND sh ${QUELM_EMBED_TESTS}/expect_output.sh ${PROJECT_SOURCE_DIR}/examples/embed/host.out
          $<TARGET_FILE:embed_host>)
set_tests_properties(embed/host PROPERTIES LABELS embed)

# The C interface, called from GoogleTest tests through <quelm/quelm_c.h>.
add_executable(quelm_c_api_test ${QUELM_EMBED_TESTS}/c_api_test.cpp)
target_link_libraries(quelm_c_api_test PRIVATE quelm::quelm GTest::gtest GTest::gtest_main)
gtest_discover_tests(quelm_c_api_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS api)

# The C host example, linked with the shared library as its CMakeLists.txt
# says, and again with the static one; and the Python host, which loads the
# shared library with ctypes.
add_subdirectory(${PROJECT_SOURCE_DIR}/examples/embed-c ${CMAKE_CURRENT_BINARY_DIR}/embed-c)
add_executable(embed_c_host_static ${PROJECT_SOURCE_DIR}/examples/embed-c/host.c)
target_link_libraries(embed_c_host_static PRIVATE quelm::quelm)
set_target_properties(embed_c_host_static PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
target_compile_options(embed_c_host_static PRIVATE -pedantic)
foreach(host embed_c_host embed_c_host_static)
  add_test(NAME embed-c/${host}
    COMMAND sh ${QUELM_EMBED_TESTS}/expect_output.sh ${PROJECT_SOURCE_DIR}/examples/embed-c/host.out
            $<TARGET_FILE:${host}>)
endforeach()
add_test(NAME embed-c/python
  COMMAND sh ${QUELM_EMBED_TESTS}/run_python_host.sh ${PROJECT_SOURCE_DIR}/examples/embed-c/host_py.out
          ${PROJECT_SOURCE_DIR}/examples/embed-c/host.py $<TARGET_FILE:quelm_shared>
          $<BOOL:${QUELM_SANITIZE}> ${CMAKE_C_COMPILER})
set_tests_properties(embed-c/embed_c_host embed-c/embed_c_host_static embed-c/python PROPERTIES LABELS embed)
set_tests_properties(embed-c/python PROPERTIES SKIP_RETURN_CODE 77)

# The example scripts: examples/NAME.qm must print examples/NAME.out.
file(GLOB QUELM_EXAMPLE_OUTPUTS CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.out)
foreach(expected ${QUELM_EXAMPLE_OUTPUTS})
  get_filename_component(name ${expected} NAME_WE)
  add_test(NAME example/${name}
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/run_script.sh $<TARGET_FILE_DIR:quelm>
            ${PROJECT_SOURCE_DIR}/examples ${name})
  set_tests_properties(example/${name} PROPERTIES LABELS example)
endforeach()

# The guides' script examples, run through the program. The language guide
# must have some; the embedding guide shows mostly host programs.
add_test(NAME docs/language
  COMMAND sh ${QUELM_EMBED_TESTS}/check_guide.sh $<TARGET_FILE:quelm> ${PROJECT_SOURCE_DIR}/docs/language.md)
add_test(NAME docs/embedding
  COMMAND sh ${QUELM_EMBED_TESTS}/check_guide.sh $<TARGET_FILE:quelm> ${PROJECT_SOURCE_DIR}/docs/embedding.md optional)
set_tests_properties(docs/language docs/embedding PROPERTIES LABELS docs)

# The embedding guide's host programs: pulled out of the guide whenever it
# changes, each built as a program of this build and run.
set(guide ${PROJECT_SOURCE_DIR}/docs/embedding.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${guide} ${QUELM_EMBED_TESTS}/extract_examples.awk)
set(fresh ${CMAKE_CURRENT_BINARY_DIR}/guide_examples.new)
set(kept ${CMAKE_CURRENT_BINARY_DIR}/guide_examples)
file(REMOVE_RECURSE ${fresh})
file(MAKE_DIRECTORY ${fresh} ${kept})
# guide_programs(TAG LIBRARY TEST): the guide's blocks tagged TAG (cpp or c,
# also the source files' extension), each built as a program linked with
# LIBRARY and run as the test docs/TEST_N against its output block. C hosts
# are C99, as a C host would be.
function(guide_programs tag library test)
  execute_process(COMMAND ${QUELM_AWK} -v dir=${fresh} -v only=${tag} -f ${QUELM_EMBED_TESTS}/extract_examples.awk ${guide}
    RESULT_VARIABLE extracted)
  if(NOT extracted EQUAL 0)
    message(FATAL_ERROR "could not extract the ${tag} examples of ${guide}")
  endif()
  file(GLOB programs RELATIVE ${fresh} ${fresh}/*.${tag})
  foreach(program ${programs})
    get_filename_component(n ${program} NAME_WE)
    # Copied only when changed, so an unchanged example is not rebuilt.
    file(COPY_FILE ${fresh}/${n}.${tag} ${kept}/${n}.${tag} ONLY_IF_DIFFERENT)
    if(NOT EXISTS ${fresh}/${n}.out)
      file(READ ${fresh}/${n}.line line)
      string(STRIP "${line}" line)
      message(FATAL_ERROR "${guide}:${line}: the example has no output block")
    endif()
    file(COPY_FILE ${fresh}/${n}.out ${kept}/${n}.out ONLY_IF_DIFFERENT)
    add_executable(guide_example_${n} ${kept}/${n}.${tag})
    target_link_libraries(guide_example_${n} PRIVATE ${library})
    if(tag STREQUAL "c")
      set_target_properties(guide_example_${n} PROPERTIES C_STANDARD 99 C_EXTENSIONS OFF)
      target_compile_options(guide_example_${n} PRIVATE -pedantic)
    endif()
    add_test(NAME docs/${test}_${n}
      COMMAND sh ${QUELM_EMBED_TESTS}/expect_output.sh ${kept}/${n}.out $<TARGET_FILE:guide_example_${n}>)
    set_tests_properties(docs/${test}_${n} PROPERTIES LABELS docs)
  endforeach()
endfunction()
guide_programs(cpp quelm::quelm embedding_program)
# The C hosts link the shared library, as most C hosts would.
guide_programs(c quelm::shared embedding_c_program)

# Installation into a temporary prefix, and consumers built against it.
set(QUELM_CONSUMER_FLAGS "")
if(QUELM_SANITIZE)
  set(QUELM_CONSUMER_FLAGS "-fsanitize=address,undefined -fno-sanitize-recover=all")
endif()
add_test(NAME install/consumers
  COMMAND sh ${QUELM_EMBED_TESTS}/install_test.sh ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR}
          ${CMAKE_CXX_COMPILER} ${CMAKE_GENERATOR} "${QUELM_CONSUMER_FLAGS}" ${CMAKE_C_COMPILER})
set_tests_properties(install/consumers PROPERTIES LABELS install TIMEOUT 240)
