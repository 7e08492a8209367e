# The application shell: managed states, the main window's show sequence, the
# application menu and context, the page's asset table, opened files, and the
# run_application entry. Only platform/ touches the toolkit.
find_package(ZLIB REQUIRED)

add_library(quiravo_app_shell STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shell/app_boot.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_menu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/app_nap.cpp
  ${CMAKE_CURRENT_LIST_DIR}/main_window.cpp
  ${CMAKE_CURRENT_LIST_DIR}/open_packs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/page_assets.cpp
)
add_library(quiravo::app_shell ALIAS quiravo_app_shell)
target_include_directories(quiravo_app_shell PUBLIC "${QUIRAVO_SOURCE_ROOT}/src" "${QUIRAVO_SOURCE_ROOT}")
target_link_libraries(quiravo_app_shell
  PUBLIC quiravo::common quiravo::ipc quiravo::platform_api quiravo::paths_log
  PRIVATE ZLIB::ZLIB nlohmann_json::nlohmann_json)

add_library(quiravo_app_run STATIC ${CMAKE_CURRENT_LIST_DIR}/app_run.cpp)
add_library(quiravo::app_run ALIAS quiravo_app_run)
target_link_libraries(quiravo_app_run
  PUBLIC quiravo::app_shell
  PRIVATE quiravo::commands quiravo::desktop_shell quiravo::file_manager quiravo::sample_library_start
          quiravo_page_embedded)

# The page embedded into the program: the page that ui/ builds (global property
# QUIRAVO_UI_DIST_DIR, target quiravo_ui_bundle). Decided after every folder is
# read, since ui comes last.
set(QUIRAVO_PAGE_EMBEDDER "${CMAKE_CURRENT_LIST_DIR}/page/embed_page_assets.mjs" CACHE INTERNAL "")
function(quiravo_embed_page)
  find_program(NODE_EXECUTABLE node REQUIRED)
  get_property(page_dir GLOBAL PROPERTY QUIRAVO_UI_DIST_DIR)
  if(NOT page_dir)
    message(FATAL_ERROR "The program embeds the page that ui/ builds; ui/CMakeLists.txt did not provide it")
  endif()
  set(out "${CMAKE_BINARY_DIR}/generated/page/embedded_page")
  # Runs on every build; it rewrites its outputs only when the page changed.
  add_custom_target(quiravo_page_embed
    COMMAND "${NODE_EXECUTABLE}" "${QUIRAVO_PAGE_EMBEDDER}" "${page_dir}" "${out}" --cpp
    BYPRODUCTS "${out}.cpp" "${out}.bin" "${out}.json"
    DEPENDS quiravo_ui_bundle
    COMMENT "Packing the page from ${page_dir}"
    VERBATIM)
  add_library(quiravo_page_embedded STATIC "${out}.cpp")
  add_dependencies(quiravo_page_embedded quiravo_page_embed)
  target_link_libraries(quiravo_page_embedded PUBLIC quiravo::app_shell)
endfunction()
cmake_language(DEFER DIRECTORY "${QUIRAVO_SOURCE_ROOT}" CALL quiravo_embed_page)
