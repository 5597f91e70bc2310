# The embedded asset table: tools/asset_gen compiles the front end's build output (ui/, into
# NUVO_UI_DIST) into one generated source. asset_gen rewrites it only when its text changes, so an
# unchanged front end recompiles nothing.
set(NUVO_ASSETS_SOURCE ${CMAKE_BINARY_DIR}/generated/embedded_assets.cpp)

add_custom_command(
  OUTPUT ${NUVO_ASSETS_SOURCE}
  COMMAND asset_gen ${NUVO_UI_DIST} ${NUVO_ASSETS_SOURCE}
  DEPENDS asset_gen nuvo_ui ${NUVO_UI_STAMP}
  COMMENT "Embedding the front end's files"
  VERBATIM)
