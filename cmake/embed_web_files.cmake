# dravin_embed_web_files(<output .cpp> <folder> <function>): generates the table of the
# folder's files (brotli, perfect hash, policy hashes) as `const EmbeddedFileTable& <function>()`.
find_program(DRAVIN_NODE node REQUIRED)

function(dravin_embed_web_files output folder function_name)
  # Re-globbed at build time, so a rebuilt page with new file names is picked up.
  file(GLOB_RECURSE web_files CONFIGURE_DEPENDS "${folder}/*")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND "${DRAVIN_NODE}" "${CMAKE_SOURCE_DIR}/scripts/embed-web-files.mjs"
            --dist "${folder}" --out "${output}" --function "${function_name}"
    DEPENDS ${web_files} "${CMAKE_SOURCE_DIR}/scripts/embed-web-files.mjs"
    COMMENT "Embedding the web files of ${folder}"
    VERBATIM)
endfunction()
