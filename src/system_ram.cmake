# quiravo::system_ram: the machine's memory figures and the memory policy.
add_library(quiravo_system_ram STATIC "${CMAKE_CURRENT_LIST_DIR}/system_ram.cpp")
add_library(quiravo::system_ram ALIAS quiravo_system_ram)
target_include_directories(quiravo_system_ram PUBLIC "${QUIRAVO_SOURCE_ROOT}/src")
target_link_libraries(quiravo_system_ram PUBLIC quiravo::common PRIVATE fmt::fmt)
