# Cross-compiling for 64-bit ARM Linux with Debian's g++-aarch64-linux-gnu, against the private
# sysroot of Debian's arm64 packages that scripts/build-static-deps.sh aarch64 unpacks
# (NC_SYSROOT, by default build/static-deps-aarch64/sysroot).
#
# The cross compiler also searches its own /usr/aarch64-linux-gnu (Debian's libc6-dev-arm64-cross
# and libstdc++-12-dev-arm64-cross, older builds than the machine's packages) ahead of any
# sysroot. So the standard include directories are replaced (-nostdinc: the compiler's own
# headers, then the sysroot's libstdc++ and glibc), and the sysroot's library directories come
# first for libraries and start files (-B, -L). scripts/release.sh checks the link map.
#
# Programs built here run under qemu-aarch64-static (CMAKE_CROSSCOMPILING_EMULATOR): the
# compiler checks, GoogleTest's test discovery and ctest.

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT NC_SYSROOT)
  set(NC_SYSROOT "${CMAKE_CURRENT_LIST_DIR}/../build/static-deps-aarch64/sysroot")
endif()
get_filename_component(NC_SYSROOT "${NC_SYSROOT}" ABSOLUTE)
set(NC_SYSROOT "${NC_SYSROOT}" CACHE PATH "Sysroot of Debian's arm64 packages")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES NC_SYSROOT)
if(NOT EXISTS "${NC_SYSROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "${NC_SYSROOT} holds no arm64 glibc; run scripts/build-static-deps.sh aarch64")
endif()
set(CMAKE_SYSROOT "${NC_SYSROOT}")

execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpversion OUTPUT_VARIABLE _nc_gcc_major
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-file-name=include OUTPUT_VARIABLE _nc_gcc_include
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
set(_s "${NC_SYSROOT}")
set(_nc_c_includes "-isystem ${_nc_gcc_include} -isystem ${_s}/usr/include/aarch64-linux-gnu -isystem ${_s}/usr/include")
set(_nc_cxx_includes "-isystem ${_s}/usr/include/c++/${_nc_gcc_major} -isystem ${_s}/usr/include/aarch64-linux-gnu/c++/${_nc_gcc_major} -isystem ${_s}/usr/include/c++/${_nc_gcc_major}/backward ${_nc_c_includes}")
set(_nc_libdirs "${_s}/usr/lib/gcc/aarch64-linux-gnu/${_nc_gcc_major}" "${_s}/usr/lib/aarch64-linux-gnu" "${_s}/lib/aarch64-linux-gnu")
set(_nc_link "")
foreach(dir ${_nc_libdirs})
  string(APPEND _nc_link " -B${dir}/ -L${dir}")
endforeach()

# Idempotent (this file is read more than once per configure); a value given on the command
# line (-DCMAKE_C_FLAGS_INIT=...) is kept in front.
set(CMAKE_C_FLAGS_INIT "$CACHE{CMAKE_C_FLAGS_INIT} -nostdinc ${_nc_c_includes}")
set(CMAKE_CXX_FLAGS_INIT "$CACHE{CMAKE_CXX_FLAGS_INIT} -nostdinc ${_nc_cxx_includes}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${_nc_link}")
endforeach()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${_s}/usr/lib/aarch64-linux-gnu/pkgconfig:${_s}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${_s}")

find_program(NC_QEMU_AARCH64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${NC_QEMU_AARCH64};-L;${_s}")
