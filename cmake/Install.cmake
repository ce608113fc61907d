# What `cmake --install` gives: the shared object, the headers, a CMake package and a pkg-config file.

include(CMakePackageConfigHelpers)
include(GNUInstallDirs)
set(package_folder ${CMAKE_INSTALL_LIBDIR}/cmake/Corvana)

install(TARGETS corvana EXPORT Corvana INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/corvana TYPE INCLUDE)

install(EXPORT Corvana NAMESPACE Corvana:: FILE CorvanaConfig.cmake DESTINATION ${package_folder})
write_basic_package_version_file(CorvanaConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/CorvanaConfigVersion.cmake DESTINATION ${package_folder})

# The file finds the prefix from its own place, so that `--prefix` may be given when installing.
file(RELATIVE_PATH prefix_from_pkgconfig ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
configure_file(cmake/corvana.pc.in corvana.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvana.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
