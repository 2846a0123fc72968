# The embedding interface and everything `cmake --install` puts in place.
# Included from the top-level CMakeLists.txt after the library and the program
# are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's public face: the headers under include/, one for C++17 hosts
# and one for C (over the C++ one).
target_sources(quelm_core PRIVATE ${PROJECT_SOURCE_DIR}/src/api.cpp ${PROJECT_SOURCE_DIR}/src/api_c.cpp)
set_source_files_properties(${PROJECT_SOURCE_DIR}/src/api_c.cpp PROPERTIES
  COMPILE_DEFINITIONS "QUELM_VERSION_STRING=\"${PROJECT_VERSION}\"")
target_include_directories(quelm_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(quelm_core INTERFACE cxx_std_17)
set_target_properties(quelm_core PROPERTIES EXPORT_NAME quelm)
add_library(quelm::quelm ALIAS quelm_core)

# The same library as a shared object, libquelm.so, for C hosts and for
# languages that load it through a foreign-function interface. Its objects
# are compiled apart, as position-independent code, so that the program and
# the static library keep their own. It exports the two interfaces and
# nothing else (cmake/quelm.map), and assumes no one interposes its own
# functions, so its internal calls stay direct. While the version is 0.x
# every minor version may change the interface, and so the SONAME.
get_target_property(QUELM_CORE_SOURCES quelm_core SOURCES)
add_library(quelm_shared SHARED ${QUELM_CORE_SOURCES})
target_include_directories(quelm_shared PRIVATE ${PROJECT_SOURCE_DIR}/src PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(quelm_shared INTERFACE cxx_std_17)
target_link_libraries(quelm_shared PRIVATE Threads::Threads)
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(QUELM_SOVERSION 0.${PROJECT_VERSION_MINOR})
else()
  set(QUELM_SOVERSION ${PROJECT_VERSION_MAJOR})
endif()
set_target_properties(quelm_shared PROPERTIES OUTPUT_NAME quelm EXPORT_NAME shared
  VERSION ${PROJECT_VERSION} SOVERSION ${QUELM_SOVERSION}
  LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/quelm.map)
target_link_options(quelm_shared PRIVATE -Wl,--version-script=${CMAKE_CURRENT_LIST_DIR}/quelm.map)
# Every symbol it needs is found at its own link (not so with the sanitizers,
# whose runtime, with clang, comes with the program).
if(NOT QUELM_SANITIZE AND NOT QUELM_FUZZ)
  target_link_options(quelm_shared PRIVATE -Wl,--no-undefined)
endif()
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fno-semantic-interposition QUELM_HAVE_NO_INTERPOSITION)
if(QUELM_HAVE_NO_INTERPOSITION)
  target_compile_options(quelm_shared PRIVATE -fno-semantic-interposition)
endif()
add_library(quelm::shared ALIAS quelm_shared)

install(TARGETS quelm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quelm_core quelm_shared EXPORT quelmTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quelm/quelm.h ${PROJECT_SOURCE_DIR}/include/quelm/quelm_c.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/quelm)

# CMake package: find_package(quelm) gives the target quelm::quelm. The
# exported paths are relative to the package's folder, so an installed tree
# can be moved.
set(QUELM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/quelm)
install(EXPORT quelmTargets NAMESPACE quelm:: DESTINATION ${QUELM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/quelmConfig.cmake.in
  ${PROJECT_BINARY_DIR}/quelmConfig.cmake
  INSTALL_DESTINATION ${QUELM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/quelmConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/quelmConfig.cmake ${PROJECT_BINARY_DIR}/quelmConfigVersion.cmake
  DESTINATION ${QUELM_CMAKE_DIR})

# pkg-config: every path is derived from the folder the .pc file sits in
# (${pcfiledir}), so this file too keeps working when the tree is moved.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(QUELM_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(QUELM_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH QUELM_PC_UP "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" QUELM_PC_UP "${QUELM_PC_UP}")
  set(QUELM_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(QUELM_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# `quelm` links the static library, as it always has, with the C++ runtime
# a C host needs for it (what C++ links beyond C); `quelm-shared` links the
# shared library.
set(QUELM_CXX_RUNTIME "")
foreach(lib ${CMAKE_CXX_IMPLICIT_LINK_LIBRARIES})
  if(NOT lib IN_LIST CMAKE_C_IMPLICIT_LINK_LIBRARIES AND NOT "-l${lib}" IN_LIST QUELM_CXX_RUNTIME)
    list(APPEND QUELM_CXX_RUNTIME "-l${lib}")
  endif()
endforeach()
list(JOIN QUELM_CXX_RUNTIME " " QUELM_CXX_RUNTIME)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quelm.pc.in ${PROJECT_BINARY_DIR}/quelm.pc @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/quelm-shared.pc.in ${PROJECT_BINARY_DIR}/quelm-shared.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quelm.pc ${PROJECT_BINARY_DIR}/quelm-shared.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, the guides and the licence.
install(FILES ${PROJECT_SOURCE_DIR}/docs/quelm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/docs/language.md
  ${PROJECT_SOURCE_DIR}/docs/embedding.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
