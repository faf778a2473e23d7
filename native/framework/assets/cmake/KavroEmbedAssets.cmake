# kavro_embed_assets(<target> DIR <folder> [FUNCTION <ns::name>] [HEADER <include path>]
#                    [QUALITY <0-11>] [DEPENDS <targets or files>...])
#
# Creates the static library <target> holding every file under <folder> as a Brotli-compressed
# asset table (kavro/assets/assets.hpp), reached through `const AssetDescriptor& <FUNCTION>()`
# declared in the generated header <HEADER> (defaults: FUNCTION <target>, HEADER <target>.hpp,
# QUALITY 9). The generator writes a depfile naming every file and folder it read, so the table is
# rebuilt when a file changes, appears or disappears. DEPENDS: what produces the folder's files,
# when the build writes them.
include_guard(GLOBAL)

function(kavro_require_asset_dir dir)
  if(NOT IS_DIRECTORY "${dir}")
    message(FATAL_ERROR
      "The folder to embed, ${dir}, does not exist: build the web application first "
      "(scripts/build.sh does that; or run `npm ci && npm run build` in web/).")
  endif()
endfunction()

function(kavro_embed_assets target)
  cmake_parse_arguments(ARG "" "DIR;FUNCTION;HEADER;QUALITY" "DEPENDS" ${ARGN})
  if(NOT ARG_DIR)
    message(FATAL_ERROR "kavro_embed_assets(${target}): DIR is required")
  endif()
  kavro_require_asset_dir("${ARG_DIR}")
  if(NOT ARG_FUNCTION)
    set(ARG_FUNCTION "${target}")
  endif()
  if(NOT ARG_HEADER)
    set(ARG_HEADER "${target}.hpp")
  endif()
  if(NOT ARG_QUALITY)
    set(ARG_QUALITY 9)
  endif()
  string(MAKE_C_IDENTIFIER "kavro_asset_blob_${target}" symbol)

  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_assets")
  set(source "${out}/${target}.cpp")
  set(blob "${out}/${target}.bin")
  add_custom_command(
    OUTPUT "${source}" "${out}/include/${ARG_HEADER}" "${blob}"
    COMMAND kavro-assetgen --dir "${ARG_DIR}" --source "${source}" --header "${out}/include/${ARG_HEADER}"
            --include "${ARG_HEADER}" --blob "${blob}" --depfile "${out}/${target}.d"
            --function "${ARG_FUNCTION}" --symbol "${symbol}" --quality "${ARG_QUALITY}"
    DEPENDS kavro-assetgen ${ARG_DEPENDS}
    DEPFILE "${out}/${target}.d"
    COMMENT "Embedding the files of ${ARG_DIR}"
    VERBATIM)
  add_library(${target} STATIC "${source}")
  # The source pulls the blob in with .incbin, which the compiler's own dependency scan misses.
  set_source_files_properties("${source}" PROPERTIES OBJECT_DEPENDS "${blob}")
  target_include_directories(${target} PUBLIC "${out}/include")
  target_link_libraries(${target} PUBLIC kavro_assets)
endfunction()
