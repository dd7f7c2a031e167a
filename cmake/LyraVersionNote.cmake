# lyra_add_version_note(<target>)
# Gives an executable the product version, so that TUtility::GetFileVersion reads it from the file:
# on Windows a version resource (VERSIONINFO, language 0409, code page 04E4), elsewhere the
# version note of src/text/VersionNote.cpp. Call it once per executable.
function(lyra_add_version_note target)
    if(WIN32)
        set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc")
        string(REPLACE "." "," LYRA_VERSION_COMMAS "${PROJECT_VERSION}")
        set(LYRA_VERSION_TARGET "${target}")
        configure_file("${PROJECT_SOURCE_DIR}/cmake/LyraVersion.rc.in" "${rc}" @ONLY)
        target_sources(${target} PRIVATE "${rc}")
    else()
        target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/text/VersionNote.cpp")
    endif()
    target_link_libraries(${target} PRIVATE lyra::options)
endfunction()
