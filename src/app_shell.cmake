# quiravo::app_shell: the application's managed states, the main window's show
# sequence, the application menu and the application context. It talks to the
# desktop shell only through platform/desktop_shell.h.
add_library(quiravo_app_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/app_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
)
add_library(quiravo::app_shell ALIAS quiravo_app_shell)
target_include_directories(quiravo_app_shell PUBLIC "${QUIRAVO_SOURCE_ROOT}/src" "${QUIRAVO_SOURCE_ROOT}")
target_link_libraries(quiravo_app_shell PUBLIC quiravo::common quiravo::ipc quiravo::platform_api)
