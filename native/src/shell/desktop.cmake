# The desktop program: the shell on the Qt framework with every plugin and module wired in.
find_package(Qt6 REQUIRED COMPONENTS Core Widgets)

add_library(kavronet_desktop_lib STATIC
  command_handlers.cpp
  embedded_web.cpp
  run.cpp
)
kavro_defaults(kavronet_desktop_lib)
target_link_libraries(kavronet_desktop_lib PUBLIC
  kavro_shell_core kavro_shell_test_env kavro_framework_qt kavro_acl kavro_embedded_web
  kavro_plugin_sql kavro_plugin_fs kavro_plugin_updater
  kavro_global_keys kavro_downloads kavro_notifications kavro_on_demand
  Qt6::Core Qt6::Widgets)
# The real media-room client where it is built, opened from its module beside the program on
# demand; otherwise a share answers that it is missing.
if(TARGET kavro_media_room_loader)
  target_link_libraries(kavronet_desktop_lib PRIVATE kavro_media_room_loader)
  target_compile_definitions(kavronet_desktop_lib PRIVATE KAVRO_HAVE_MEDIA_ROOM_CLIENT=1)
else()
  target_compile_definitions(kavronet_desktop_lib PRIVATE KAVRO_HAVE_MEDIA_ROOM_CLIENT=0)
endif()
if(KAVRO_TEST_HOOKS)
  find_package(Qt6 REQUIRED COMPONENTS WebEngineWidgets)
  target_sources(kavronet_desktop_lib PRIVATE test_hooks.cpp)
  target_link_libraries(kavronet_desktop_lib PRIVATE Qt6::WebEngineWidgets)
endif()

add_executable(kavronet-desktop main.cpp sanitizer_options.cpp)
kavro_defaults(kavronet-desktop)
target_link_libraries(kavronet-desktop PRIVATE kavronet_desktop_lib)
if(WIN32)
  set_target_properties(kavronet-desktop PROPERTIES WIN32_EXECUTABLE ON)
endif()

# The installed layout: the program in bin/, the modules it opens on demand in lib/kavro/.
install(TARGETS kavronet-desktop RUNTIME DESTINATION bin)
