# lyra_add_version_note(<target>)
# Links the product version note (src/text/VersionNote.cpp) into an executable, so that
# TUtility::GetFileVersion reads the project version from the file. Call it once per executable.
function(lyra_add_version_note target)
    target_sources(${target} PRIVATE "${PROJECT_SOURCE_DIR}/src/text/VersionNote.cpp")
    target_link_libraries(${target} PRIVATE lyra::options)
endfunction()
