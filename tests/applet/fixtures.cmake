# Two tiny shared libraries for the dynamic-library loader's test, made from
# one source with different answers. Include after the test targets exist.
foreach(n 1 2)
  add_library(zev_fixture_library${n} SHARED ${CMAKE_CURRENT_LIST_DIR}/fixture_library.c)
  target_compile_definitions(zev_fixture_library${n} PRIVATE ZEV_FIXTURE_ANSWER=${n})
endforeach()
if(TARGET applet_dynamic_library_test)
  add_dependencies(applet_dynamic_library_test zev_fixture_library1 zev_fixture_library2)
  target_compile_definitions(applet_dynamic_library_test PRIVATE
    ZEV_FIXTURE_LIBRARY_1="$<TARGET_FILE:zev_fixture_library1>"
    ZEV_FIXTURE_LIBRARY_2="$<TARGET_FILE:zev_fixture_library2>")
endif()
