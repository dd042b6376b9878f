# The embedded page: `npm ci` when the lock file changes, the page build when
# web/ changes, then the generated asset table from the built page.
find_program(QB_NPM npm REQUIRED)
pkg_check_modules(BROTLI_ENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(CRYPTO REQUIRED IMPORTED_TARGET libcrypto)

# The npm packages live in the source tree, shared by every build folder and by
# the page's own checks and tests; the built page is this build folder's.
set(QB_NODE_STAMP ${PROJECT_SOURCE_DIR}/node_modules/.package-lock.json)
set(QB_PAGE_DIR ${CMAKE_BINARY_DIR}/page)
set(QB_PAGE_INDEX ${QB_PAGE_DIR}/index.html)
set(QB_PAGE_DATA ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)

add_custom_command(
  OUTPUT ${QB_NODE_STAMP}
  COMMAND ${QB_NPM} ci --no-audit --no-fund --loglevel=error
  COMMAND ${CMAKE_COMMAND} -E touch ${QB_NODE_STAMP}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${PROJECT_SOURCE_DIR}/package-lock.json ${PROJECT_SOURCE_DIR}/package.json
  COMMENT "Installing the page's npm packages"
  VERBATIM)

file(GLOB_RECURSE QB_WEB_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/*)
add_custom_command(
  OUTPUT ${QB_PAGE_INDEX}
  COMMAND ${QB_NPM} run --silent build -- --logLevel warn --outDir ${QB_PAGE_DIR} --emptyOutDir
  COMMAND ${CMAKE_COMMAND} -E touch ${QB_PAGE_INDEX}
  WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
  DEPENDS ${QB_NODE_STAMP} ${QB_WEB_SOURCES} ${PROJECT_SOURCE_DIR}/vite.config.ts
  COMMENT "Building the page"
  VERBATIM)

add_executable(quibbet-embed-page tools/embed_page.cpp)
target_compile_options(quibbet-embed-page PRIVATE -Wall -Wextra $<$<BOOL:${QB_WERROR}>:-Werror>)
target_link_libraries(quibbet-embed-page PRIVATE PkgConfig::BROTLI_ENC PkgConfig::CRYPTO)

add_custom_command(
  OUTPUT ${QB_PAGE_DATA}
  COMMAND quibbet-embed-page ${QB_PAGE_DIR} ${QB_PAGE_DATA}
  DEPENDS ${QB_PAGE_INDEX} quibbet-embed-page
  COMMENT "Embedding the page"
  VERBATIM)

add_library(quibbet_page STATIC src/host/page_assets.cpp ${QB_PAGE_DATA})
target_link_libraries(quibbet_page PUBLIC quibbet_core)
