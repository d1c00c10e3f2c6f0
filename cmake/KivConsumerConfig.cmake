include(CMakeFindDependencyMacro)

find_dependency(Boost 1.74)
find_dependency(cpprestsdk)
find_dependency(Threads)
find_dependency(ZLIB)
if(NOT WIN32)
    find_dependency(OpenSSL 3.0)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/KivConsumerTargets.cmake)
