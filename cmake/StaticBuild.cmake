# The release build as one static executable (NETWORK_CHECKER_STATIC): a static PIE (ASLR
# kept) that needs no shared library, so it runs on any Linux of its architecture whatever its
# C library, OpenSSL or libcurl. OpenSSL, c-ares and glibc come from Debian's archives (as
# installed for x86-64; from the private arm64 sysroot for aarch64, with the `static-aarch64`
# preset's toolchain file); libcurl and libfmt from Debian's source packages, built by
# scripts/build-static-deps.sh into NETWORK_CHECKER_STATIC_DEPS.
#
# NC_STATIC_BUILD tells the code that no configuration file may load a shared object into the
# process: OpenSSL is initialised without reading openssl.cnf (libcurl is built with
# CURL_DISABLE_OPENSSL_AUTO_LOAD_CONFIG for the same reason).

set(NETWORK_CHECKER_STATIC_DEPS "${CMAKE_SOURCE_DIR}/build/static-deps" CACHE PATH
    "Where scripts/build-static-deps.sh put the static libcurl and libfmt")
foreach(lib curl fmt)
  if(NOT EXISTS "${NETWORK_CHECKER_STATIC_DEPS}/${lib}/lib/lib${lib}.a")
    message(FATAL_ERROR "NETWORK_CHECKER_STATIC: ${NETWORK_CHECKER_STATIC_DEPS}/${lib}/lib/"
                        "lib${lib}.a is missing; run scripts/build-static-deps.sh first")
  endif()
endforeach()

list(PREPEND CMAKE_PREFIX_PATH "${NETWORK_CHECKER_STATIC_DEPS}/curl"
     "${NETWORK_CHECKER_STATIC_DEPS}/fmt")
# Cross builds search only their sysroot; the libraries built here are roots of their own.
list(APPEND CMAKE_FIND_ROOT_PATH "${NETWORK_CHECKER_STATIC_DEPS}/curl"
     "${NETWORK_CHECKER_STATIC_DEPS}/fmt")
# Every library found from here on is an archive: libssl.a, libcrypto.a, libcares.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_definitions(NC_STATIC_BUILD=1)
add_link_options(-static-pie)
# The checkout's path stays out of the objects: the bytes do not depend on where it lives.
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.)

# The Debian packages linked in, as scripts/build-static-deps.sh recorded them: they go into
# the executable's build identity (cmake/BuildSettings.cmake) and the build log.
if(NOT EXISTS "${NETWORK_CHECKER_STATIC_DEPS}/versions")
  message(FATAL_ERROR "${NETWORK_CHECKER_STATIC_DEPS}/versions is missing; run "
                      "scripts/build-static-deps.sh again")
endif()
file(STRINGS "${NETWORK_CHECKER_STATIC_DEPS}/versions" NC_LINKED_PACKAGES)
list(JOIN NC_LINKED_PACKAGES ", " NC_LINKED_PACKAGES)

# The versions frozen into the executable, for the build log: a rebuild on an updated Debian
# picks up its security fixes.
function(nc_print_static_versions)
  message(STATUS "Static build links (Debian versions): ${NC_LINKED_PACKAGES}; "
                 "OpenSSL ${OPENSSL_VERSION}, libcurl ${CURL_VERSION}, c-ares ${CARES_VERSION}, "
                 "fmt ${fmt_VERSION}")
endfunction()
