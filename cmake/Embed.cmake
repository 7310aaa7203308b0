# orvane_embed(TARGET SYMBOL FILE): compiles FILE into TARGET, readable as
# orvane::embedded::SYMBOL(); the file is read at build time, never at run time.
function(orvane_embed target symbol file)
    set(output "${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp")
    add_custom_command(
        OUTPUT "${output}"
        COMMAND "${CMAKE_COMMAND}" -DINPUT=${file} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P "${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake"
        DEPENDS "${file}" "${PROJECT_SOURCE_DIR}/cmake/embed-file.cmake"
        COMMENT "Embedding ${file}"
        VERBATIM)
    target_sources(${target} PRIVATE "${output}")
endfunction()
