# Installs the CMake package config so a host program can
#   find_package(zv REQUIRED)
#   target_link_libraries(app PRIVATE zv::zvParser)
include(CMakePackageConfigHelpers)

set(ZV_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/zv")
install(EXPORT zvTargets NAMESPACE zv:: DESTINATION "${ZV_CMAKE_DIR}")
configure_package_config_file(cmake/zvConfig.cmake.in
  "${PROJECT_BINARY_DIR}/zvConfig.cmake" INSTALL_DESTINATION "${ZV_CMAKE_DIR}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/zvConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/zvConfig.cmake" "${PROJECT_BINARY_DIR}/zvConfigVersion.cmake"
  DESTINATION "${ZV_CMAKE_DIR}")
