# The embedding interface and everything `cmake --install` puts in place.
# Included from the top-level CMakeLists.txt after the library and the program
# are defined.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library's public face: the one header under include/, usable from C++17.
target_sources(quelm_core PRIVATE ${PROJECT_SOURCE_DIR}/src/api.cpp)
target_include_directories(quelm_core PUBLIC
  $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_compile_features(quelm_core INTERFACE cxx_std_17)
set_target_properties(quelm_core PROPERTIES EXPORT_NAME quelm)
add_library(quelm::quelm ALIAS quelm_core)

install(TARGETS quelm RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS quelm_core EXPORT quelmTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/quelm/quelm.h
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
configure_file(${CMAKE_CURRENT_LIST_DIR}/quelm.pc.in ${PROJECT_BINARY_DIR}/quelm.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/quelm.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The manual page, the guides and the licence.
install(FILES ${PROJECT_SOURCE_DIR}/docs/quelm.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES
  ${PROJECT_SOURCE_DIR}/README.md
  ${PROJECT_SOURCE_DIR}/LICENSE
  ${PROJECT_SOURCE_DIR}/docs/language.md
  ${PROJECT_SOURCE_DIR}/docs/embedding.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
