# The stand-in updater engine "Tidewell": one set of objects, linked into the
# engine the applet finds beside its folder, and into variants that each lack
# one exported function (for the applet's "function not bound" paths).
#
#   ${PROJECT_BINARY_DIR}/layout/ZEV/Tidewell.framework/Tidewell
#       the engine; an applet folder of ${PROJECT_BINARY_DIR}/layout/ZEVApplet
#       finds it at appletDIR + "/../ZEV/Tidewell.framework/Tidewell".
#   ${PROJECT_BINARY_DIR}/layout-without-<function>/ZEV/Tidewell.framework/Tidewell
#       the engine without <function>, for an applet folder of
#       ${PROJECT_BINARY_DIR}/layout-without-<function>/ZEVApplet.
#
# Building the target Tidewell builds every variant too.

set(TIDEWELL_FUNCTIONS
  TWInitialize TWGetLibVersion RegisterAlertUI TWSetUserPreferences TWGetUserPreferences
  TWCheckForUpdates TWGetProxyInfo TWSetProxyInfo TWGetprogress TWUserAction
  TWSetViewedUpdates TWDownloadUpdates TWIsSelfUpdateAvailable TWInstallUpdates
  TWGetUpdateInstallConflictInfo TWGetAvailableUpdateStatus TWGetInstalledUpdates
  TWGetInstalledChannels TWIsOptOutRequired TWSetOptOption TWFree TWTerminate
  TWUseQLXAnaytics TWSendCancelDownloadAnalytics
  CACHE INTERNAL "The exported functions of the engine")

add_library(tidewell_obj OBJECT ${engine_srcs})
target_include_directories(tidewell_obj PRIVATE ${PROJECT_SOURCE_DIR})

# tidewell_engine(<target> <layout folder> [<function left out>]): links the
# engine objects into <layout folder>/ZEV/Tidewell.framework/Tidewell, its
# exports limited by a version script to the 24 functions less the one left
# out, and makes the empty applet folder <layout folder>/ZEVApplet.
function(tidewell_engine target layout)
  set(hidden "${ARGN}")
  set(globals "")
  foreach(f ${TIDEWELL_FUNCTIONS})
    if(NOT f STREQUAL hidden)
      string(APPEND globals "    ${f};\n")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(CONFIGURE OUTPUT ${script} CONTENT "{\n  global:\n${globals}  local: *;\n};\n" @ONLY)

  add_library(${target} SHARED $<TARGET_OBJECTS:tidewell_obj>)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "" OUTPUT_NAME Tidewell
    LIBRARY_OUTPUT_DIRECTORY ${layout}/ZEV/Tidewell.framework
    LINK_DEPENDS ${script})
  target_link_options(${target} PRIVATE -Wl,--version-script=${script} ${ZEV_NO_UNDEFINED})
  target_link_libraries(${target} PRIVATE Threads::Threads)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${layout}/ZEVApplet)
endfunction()

# tidewell_engine_without(<function>): the variant target
# Tidewell_without_<function>, in ${PROJECT_BINARY_DIR}/layout-without-<function>.
function(tidewell_engine_without function)
  if(NOT function IN_LIST TIDEWELL_FUNCTIONS)
    message(FATAL_ERROR "tidewell_engine_without: ${function} is no engine function")
  endif()
  if(NOT TARGET Tidewell_without_${function})
    tidewell_engine(Tidewell_without_${function} ${PROJECT_BINARY_DIR}/layout-without-${function} ${function})
  endif()
endfunction()

tidewell_engine(Tidewell ${PROJECT_BINARY_DIR}/layout)
foreach(f ${TIDEWELL_FUNCTIONS})
  tidewell_engine_without(${f})
  add_dependencies(Tidewell Tidewell_without_${f})
endforeach()
