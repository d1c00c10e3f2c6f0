# What a caller needs: the plug-in, the host's libraries that it stands on, and the walker that can drive it.

include(CMakePackageConfigHelpers)

install(TARGETS kiv_consumer vorn_api vorn_scene EXPORT KivConsumerTargets)
# Only the plug-in links this one, so it is no part of the package's interface.
install(TARGETS vorn_kiv_util)
install(DIRECTORY include DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv)
install(DIRECTORY host/api host/scene DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kiv/host FILES_MATCHING PATTERN *.h)

set(package_directory ${CMAKE_INSTALL_LIBDIR}/cmake/KivConsumer)
install(EXPORT KivConsumerTargets FILE KivConsumerConfig.cmake NAMESPACE Kiv:: DESTINATION ${package_directory})
write_basic_package_version_file(KivConsumerConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KivConsumerConfigVersion.cmake DESTINATION ${package_directory})
