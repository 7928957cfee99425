# The Debian architecture of the target, for labelling a cross-built package: Debian names
# architectures its own way (i686 is i386, x86_64 amd64, aarch64 arm64), so CMAKE_SYSTEM_PROCESSOR,
# which a toolchain file sets, is mapped here. A target not in the table needs
# CPACK_DEBIAN_PACKAGE_ARCHITECTURE on the command line, and configuring says so.
function(primes_debian_architecture out)
  if(DEFINED ${out})
    return()  # given on the command line
  endif()
  set(processor ${CMAKE_SYSTEM_PROCESSOR})
  if(processor MATCHES "^i[3-6]86$")
    set(arch i386)
  elseif(processor MATCHES "^(x86_64|amd64|AMD64)$")
    set(arch amd64)
  elseif(processor MATCHES "^(aarch64|arm64)$")
    set(arch arm64)
  elseif(processor MATCHES "^armv7" OR processor STREQUAL "arm")
    set(arch armhf)
  elseif(processor MATCHES "^(ppc64le|powerpc64le)$")
    set(arch ppc64el)
  elseif(processor MATCHES "^(ppc|powerpc)$")
    set(arch powerpc)
  elseif(processor MATCHES "^(s390x|riscv64|mips64el|mipsel)$")
    set(arch ${processor})
  else()
    message(WARNING "No Debian architecture known for ${processor}: "
                    "give -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=... to label a package")
    return()
  endif()
  set(${out} ${arch} PARENT_SCOPE)
endfunction()
