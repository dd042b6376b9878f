# The window program: GTK 3 + WebKitGTK 4.1 around the embedded page.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(GDK_PIXBUF REQUIRED IMPORTED_TARGET gdk-pixbuf-2.0)
# The lost-display handler is Xlib's own.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)

# The icon artwork, rendered when the program is built.
add_executable(quibbet-render-icons tools/render_icons.cpp)
target_link_libraries(quibbet-render-icons PRIVATE PkgConfig::GDK_PIXBUF)
set(QB_ICON_SIZES 16 24 32 48 64 128 256)
set(QB_ICON_DIR ${CMAKE_BINARY_DIR}/icons)
set(QB_ICON_PNGS)
foreach(size ${QB_ICON_SIZES})
  list(APPEND QB_ICON_PNGS ${QB_ICON_DIR}/quibbet-${size}.png)
endforeach()
set(QB_WINDOW_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/window_icon_data.cpp)
add_custom_command(
  OUTPUT ${QB_ICON_PNGS} ${QB_WINDOW_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${QB_ICON_DIR} ${CMAKE_BINARY_DIR}/generated
  COMMAND quibbet-render-icons ${PROJECT_SOURCE_DIR}/icons/quibbet.svg ${QB_ICON_DIR}
          ${QB_WINDOW_ICON_SOURCE}
  DEPENDS quibbet-render-icons ${PROJECT_SOURCE_DIR}/icons/quibbet.svg
  COMMENT "Rendering the icons")

# Thin layers over GTK and WebKit that know nothing of Quibbet.
file(GLOB QB_GTK_SOURCES CONFIGURE_DEPENDS src/platform/gtk/*.cpp)
add_library(qb_gtk STATIC ${QB_GTK_SOURCES})
target_include_directories(qb_gtk PUBLIC src)
target_link_libraries(qb_gtk PUBLIC qb_flags quibbet_core PkgConfig::GTK3 PkgConfig::WEBKIT
                             PRIVATE PkgConfig::X11)

# The shell: shared by the program and its automation-enabled test build.
add_library(quibbet_window STATIC
  src/host/app_context.cpp
  src/host/page_events.cpp
  src/host/page_message.cpp
  src/host/page_origin.cpp
  src/host/page_scheme.cpp
  src/host/shell_permissions.cpp
  src/host/web_process_ends.cpp
  src/host/window_program.cpp
  src/host/window_shell.cpp
  ${QB_WINDOW_ICON_SOURCE})
target_link_libraries(quibbet_window PUBLIC quibbet_core quibbet_page qb_gtk)

add_executable(quibbet src/host/main.cpp)
target_link_libraries(quibbet PRIVATE quibbet_window)
add_custom_target(quibbet-icons ALL DEPENDS ${QB_ICON_PNGS})
