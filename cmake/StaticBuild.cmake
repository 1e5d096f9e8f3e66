# The release build as one static executable (NETWORK_CHECKER_STATIC): a static PIE (ASLR
# kept) that needs no shared library, so it runs on any Linux x86-64 whatever its C library,
# OpenSSL or libcurl. OpenSSL, c-ares and glibc come from Debian's archives as installed;
# libcurl and libfmt from Debian's source packages, built by scripts/build-static-deps.sh into
# NETWORK_CHECKER_STATIC_DEPS.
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
# Every library found from here on is an archive: libssl.a, libcrypto.a, libcares.a.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
add_compile_definitions(NC_STATIC_BUILD=1)
add_link_options(-static-pie)

# The versions frozen into the executable, for the build log: a rebuild on an updated Debian
# picks up its security fixes.
function(nc_print_static_versions)
  set(versions "")
  foreach(pkg libssl-dev libc-ares-dev libcurl4-openssl-dev libfmt-dev libc6-dev)
    execute_process(COMMAND dpkg-query -W -f=\${source:Package}\ \${Version} ${pkg}
                    OUTPUT_VARIABLE v ERROR_QUIET RESULT_VARIABLE rc)
    if(rc EQUAL 0)
      list(APPEND versions "${v}")
    endif()
  endforeach()
  list(JOIN versions ", " versions)
  message(STATUS "Static build links (Debian versions): ${versions}; "
                 "OpenSSL ${OPENSSL_VERSION}, libcurl ${CURL_VERSION}, c-ares ${CARES_VERSION}, "
                 "fmt ${fmt_VERSION}")
endfunction()
