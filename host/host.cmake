# The stand-in host program zevhost, and its parts as a library for the tests
# of tests/host.
list(FILTER host_srcs EXCLUDE REGEX "/(main|seed_databases)\\.cc$")
add_library(zevhost_lib STATIC ${host_srcs})
target_include_directories(zevhost_lib PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(zevhost_lib PUBLIC PkgConfig::LIBXML2 ${CMAKE_DL_LIBS})

add_executable(zevhost ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
target_link_libraries(zevhost PRIVATE zevhost_lib)

# zevseed: lays installed payloads into the databases through the applet's
# exported database API, for host/main_job.sh.
add_executable(zevseed ${CMAKE_CURRENT_SOURCE_DIR}/seed_databases.cc)
target_include_directories(zevseed PRIVATE ${PROJECT_SOURCE_DIR})
target_link_libraries(zevseed PRIVATE zevapplet)
