# Embeds the built page (web/dist) into qedrin_shell: a host tool packs every
# file Brotli-compressed into a generated source, with the entry script's SHA-256.
add_executable(qedrin_embed_assets ${CMAKE_CURRENT_LIST_DIR}/embed/embed_assets.cpp)
target_link_libraries(qedrin_embed_assets PRIVATE qedrin_thirdparty)

set(QEDRIN_WEB_DIST ${CMAKE_SOURCE_DIR}/web/dist)
set(qedrin_assets_cpp ${CMAKE_BINARY_DIR}/generated/shell_assets.cpp)
if(EXISTS ${QEDRIN_WEB_DIST}/index.html)
  file(GLOB_RECURSE qedrin_dist_files CONFIGURE_DEPENDS ${QEDRIN_WEB_DIST}/*)
  set(qedrin_embed_source ${QEDRIN_WEB_DIST})
elseif(QEDRIN_FUZZ)
  # The fuzz build never serves the page.
  set(qedrin_dist_files "")
  set(qedrin_embed_source --empty)
else()
  message(FATAL_ERROR "web/dist is missing: build the page first with `cd web && npm run build` "
                      "(or use `make build`, which does it).")
endif()
add_custom_command(
  OUTPUT ${qedrin_assets_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND qedrin_embed_assets ${qedrin_embed_source} ${qedrin_assets_cpp}
  DEPENDS qedrin_embed_assets ${qedrin_dist_files}
  COMMENT "Embedding the built page"
  VERBATIM)
target_sources(qedrin_shell PRIVATE ${qedrin_assets_cpp})
