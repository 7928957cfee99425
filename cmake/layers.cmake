# The folders of src/ are layers, and the build keeps them apart: each is a static library that
# links only the layers it may use, and sees only their headers and its own, so that an include
# against the layers fails to compile where it is written.
#
# The headers are included by their paths below src/ ("sieve/sieve.hpp"), and those spellings
# stay. What changes is where they are found: not in src/, which would show every layer to every
# other, but in an include folder a layer has in the build tree, holding a link named for its
# folder (or header) to it. A target's include path holds its own folder and those of the layers
# it links; "team/team.hpp" is simply not there for the sieve.
#
# Rejected: moving each folder's headers into an include/<folder>/ of its own, which changes every
# path in the tree for the same effect; a test that reads the includes, which would be a second
# C++ parser kept in step with the compiler's, and would leave the build itself open.
#
# The links need a file system with symbolic links where the build is: every supported build,
# cross builds for Windows included, is made on one.

# primes_layer(NAME HEADERS entry... [SOURCES file...] [LINKS target...]): the layer NAME, made
# of SOURCES (paths below src/), whose headers are the folders or files of src/ that HEADERS
# names, and which may use LINKS. Without sources it is a library of headers alone.
function(primes_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "HEADERS;SOURCES;LINKS")
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(entry IN LISTS layer_HEADERS)
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${entry} ${root}/${entry} SYMBOLIC)
  endforeach()
  if(layer_SOURCES)
    list(TRANSFORM layer_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/src/)
    add_library(${name} STATIC ${layer_SOURCES})
    target_include_directories(${name} PUBLIC ${root})
    target_link_libraries(${name} PUBLIC ${layer_LINKS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${root})
    target_link_libraries(${name} INTERFACE ${layer_LINKS})
  endif()
endfunction()

# primes_layer_test(LAYER INCLUDE builds|fails): a test that compiles `#include "INCLUDE"` as a
# file of LAYER would, and passes if it builds, or if it fails for want of that header, as said.
# Each compiles a library left out of the build; they take turns, as they build in one tree.
function(primes_layer_test layer include expected)
  string(MAKE_C_IDENTIFIER "${layer}_includes_${include}" name)
  set(source ${PROJECT_BINARY_DIR}/layers/tests/${name}.cpp)
  file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${include}\"\n")
  add_library(${name} OBJECT EXCLUDE_FROM_ALL ${source})
  target_link_libraries(${name} PRIVATE ${layer})
  add_test(NAME layers.${name}_${expected}
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --config $<CONFIG> --target ${name})
  set_tests_properties(layers.${name}_${expected} PROPERTIES LABELS unit RESOURCE_LOCK layers_build)
  if(expected STREQUAL fails)
    # GCC: "team/team.hpp: No such file or directory"; clang: "'team/team.hpp' file not found".
    string(REPLACE "." "[.]" pattern "${include}")
    set_tests_properties(layers.${name}_${expected} PROPERTIES
                         PASS_REGULAR_EXPRESSION "${pattern}'?(: No such file| file not found)")
  endif()
endfunction()

# primes_layer_headers_test(LAYER): a test that compiles each header of LAYER's folder alone, as
# a file of LAYER would, so that a header no file of its own layer includes is held to the layers
# too, and one that leans on what its includer brought in does not build either.
function(primes_layer_headers_test layer)
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}/src
       ${PROJECT_SOURCE_DIR}/src/${layer}/*.hpp)
  # The x86 vector kernels' headers need <immintrin.h>, which other processors' compilers lack;
  # only x86 kernels include them.
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    list(FILTER headers EXCLUDE REGEX "avx")
  endif()
  set(sources)
  foreach(header IN LISTS headers)
    string(MAKE_C_IDENTIFIER "${header}" name)
    set(source ${PROJECT_BINARY_DIR}/layers/tests/${layer}_headers/${name}.cpp)
    file(CONFIGURE OUTPUT ${source} CONTENT "#include \"${header}\"\n")
    list(APPEND sources ${source})
  endforeach()
  add_library(${layer}_headers OBJECT EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${layer}_headers PRIVATE ${layer})
  add_test(NAME layers.${layer}_headers_build
           COMMAND ${CMAKE_COMMAND} --build ${PROJECT_BINARY_DIR} --config $<CONFIG>
                   --target ${layer}_headers)
  set_tests_properties(layers.${layer}_headers_build PROPERTIES LABELS unit
                       RESOURCE_LOCK layers_build)
endfunction()
