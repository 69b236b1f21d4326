# The stand-in host program zevhost, and its parts as a library for the tests
# of tests/host.
list(FILTER host_srcs EXCLUDE REGEX "/main\\.cc$")
add_library(zevhost_lib STATIC ${host_srcs})
target_include_directories(zevhost_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zevhost_lib PUBLIC PkgConfig::LIBXML2 ${CMAKE_DL_LIBS})

add_executable(zevhost ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
target_link_libraries(zevhost PRIVATE zevhost_lib)
