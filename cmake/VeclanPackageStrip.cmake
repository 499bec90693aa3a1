# Run by cpack on the staged files, before it packs them: strips every ELF file as Debian's
# dh_strip does, the symbols and also the compiler's .comment and .note sections (lintian:
# binary-has-unneeded-section), and from shared objects every symbol that no one links to.
file(GLOB_RECURSE _files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(_file IN LISTS _files)
    if(IS_SYMLINK "${_file}")
        continue()
    endif()
    file(READ "${_file}" _magic LIMIT 4 HEX)
    if(NOT _magic STREQUAL "7f454c46")
        continue()
    endif()
    set(_options --remove-section=.comment --remove-section=.note)
    if(_file MATCHES "\\.so(\\.[0-9]+)*$")
        list(APPEND _options --strip-unneeded)
    endif()
    execute_process(COMMAND "${CPACK_VECLAN_STRIP}" ${_options} "${_file}" COMMAND_ERROR_IS_FATAL ANY)
endforeach()
