# quiravo::vfs: instrument packs and the virtual file system over loose files
# and pack members.
add_library(quiravo_vfs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/quiravo_pack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vfs.cpp)
add_library(quiravo::vfs ALIAS quiravo_vfs)
target_include_directories(quiravo_vfs PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_vfs PUBLIC quiravo::common)
if(TARGET quiravo::paths_log)
  target_link_libraries(quiravo_vfs PUBLIC quiravo::paths_log)
endif()
