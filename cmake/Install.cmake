# Installs the libraries, their headers and the package `KivConsumer`, whose targets are in the namespace Kiv::.

include(CMakePackageConfigHelpers)

install(TARGETS kiv_client kiv_consumer vorn_api vorn_kiv_util vorn_scene EXPORT KivConsumerTargets)
install(DIRECTORY client host include DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv FILES_MATCHING PATTERN *.h)

set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/KivConsumer)
write_basic_package_version_file(KivConsumerConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(EXPORT KivConsumerTargets NAMESPACE Kiv:: DESTINATION ${package_directory})
install(FILES cmake/KivConsumerConfig.cmake ${PROJECT_BINARY_DIR}/KivConsumerConfigVersion.cmake
    DESTINATION ${package_directory})
