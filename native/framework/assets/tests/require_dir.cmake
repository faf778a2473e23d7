# cmake -DDIR=<folder> -P require_dir.cmake: the configure-time check of kavro_embed_assets alone.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/KavroEmbedAssets.cmake)
kavro_require_asset_dir("${DIR}")
