# lyra_embed_binary(TARGET <target> FILE <path> SYMBOL <name>)
# Turns a binary file into a .cpp that defines
#   extern const unsigned char <name>[]; extern const std::size_t <name>Size;
# inside namespace lyra::embedded, and adds it to <target>.
function(lyra_embed_binary)
    cmake_parse_arguments(ARG "" "TARGET;FILE;SYMBOL" "" ${ARGN})
    set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${ARG_SYMBOL}.cpp")
    add_custom_command(
        OUTPUT "${out}"
        COMMAND ${CMAKE_COMMAND} -DIN=${ARG_FILE} -DOUT=${out} -DSYMBOL=${ARG_SYMBOL}
                -P "${PROJECT_SOURCE_DIR}/cmake/LyraEmbedRun.cmake"
        DEPENDS "${ARG_FILE}" "${PROJECT_SOURCE_DIR}/cmake/LyraEmbedRun.cmake"
        COMMENT "Embedding ${ARG_SYMBOL}"
        VERBATIM)
    target_sources(${ARG_TARGET} PRIVATE "${out}")
endfunction()
