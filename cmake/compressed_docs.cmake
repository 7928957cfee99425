# Manual pages and changelogs are installed gzip-compressed, as Debian policy asks, with -n so
# that the archive holds no name or time stamp and builds are reproducible. Without gzip they
# are installed as they are.
find_program(PRIMES_GZIP gzip)

# Installs `source` (a path in the build folder, or relative to the source tree) into
# `destination`, compressed when gzip is there.
function(primes_install_compressed source destination)
  get_filename_component(name ${source} NAME)
  get_filename_component(source ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT PRIMES_GZIP)
    install(FILES ${source} DESTINATION ${destination})
    return()
  endif()
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/doc/${name}.gz)
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/doc
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${PRIMES_GZIP}
            ${source} ${compressed}
    DEPENDS ${source}
    VERBATIM)
  add_custom_target(compress_${name} ALL DEPENDS ${compressed})
  install(FILES ${compressed} DESTINATION ${destination})
endfunction()
