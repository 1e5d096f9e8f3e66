# The build's settings: version, date and every built-in endpoint. They are baked into the
# binary; the tool reads no configuration at run time.

set(NETWORK_CHECKER_BUILD_VERSION "1.0.9" CACHE STRING "Version printed on the BEGIN line")
set(NETWORK_CHECKER_BUILD_DATE "2021-02-25" CACHE STRING "Build date printed on the BEGIN line")
# A release (scripts/release.sh) names its commit and takes its date from the commit
# (SOURCE_DATE_EPOCH); builds for tests keep the pinned version and date the lab expects.
set(NETWORK_CHECKER_BUILD_COMMIT "" CACHE STRING "Commit the build was made from (empty: none)")

# A host name: dot-separated labels of letters, digits and inner hyphens.
set(_nc_label "[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?")
set(_nc_host_re "^${_nc_label}(\\.${_nc_label})*$")

function(_nc_require_match var regex what)
  set(value "${${var}}")
  if(value STREQUAL "")
    message(FATAL_ERROR "${var} is empty; it must be ${what}")
  endif()
  if(NOT value MATCHES "${regex}")
    message(FATAL_ERROR "${var} is '${value}', which is not ${what}")
  endif()
  string(LENGTH "${value}" len)
  if(len GREATER 253)
    message(FATAL_ERROR "${var} is longer than 253 characters")
  endif()
endfunction()

# Every setting the generated header takes is declared through one of the functions below,
# which declare, validate and record it together; a setting the header names that none of
# them recorded stops the configure (at the end of this file).
set(_nc_validated_settings "")

# nc_host_setting(VAR DEFAULT DOC): one host name.
macro(nc_host_setting var default doc)
  set(${var} "${default}" CACHE STRING "${doc}")
  _nc_require_match(${var} "${_nc_host_re}" "a host name")
  list(APPEND _nc_validated_settings ${var})
endmacro()

# nc_host_list_setting(VAR DEFAULT DOC): a CMake list of one or more host names; VAR_INIT
# becomes its C++ initialiser of string literals. Every element is checked first, so nothing
# but host-name characters ever reaches the generated source.
function(_nc_host_list var out)
  set(list_value "${${var}}")
  if(list_value STREQUAL "")
    message(FATAL_ERROR "${var} is empty; it must be a CMake list of one or more host names")
  endif()
  set(items "")
  foreach(host IN LISTS list_value)
    if(NOT host MATCHES "${_nc_host_re}")
      message(FATAL_ERROR "${var} holds '${host}', which is not a host name")
    endif()
    string(APPEND items "\"${host}\", ")
  endforeach()
  set(${out} "${items}" PARENT_SCOPE)
endfunction()
macro(nc_host_list_setting var default doc)
  set(${var} "${default}" CACHE STRING "${doc}")
  _nc_host_list(${var} ${var}_INIT)
  list(APPEND _nc_validated_settings ${var} ${var}_INIT)
endmacro()

nc_host_setting(NETWORK_CHECKER_REGION_TXT_NAME "region.lumivane.com" "DNS name whose TXT record tells the region")
nc_host_setting(NETWORK_CHECKER_GLOBAL_TIME_SERVER "time.lumivane.com" "Global NTP server")
nc_host_list_setting(NETWORK_CHECKER_GLOBAL_BROKER_HOSTS "mqtt.lumivane.com;mqtt-a.lumivane.com;mqtt-b.lumivane.com" "Global MQTT broker host names (a CMake list)")
nc_host_setting(NETWORK_CHECKER_GLOBAL_API_HOST "api.lumivane.com" "Global device API host")
nc_host_setting(NETWORK_CHECKER_GLOBAL_FIRMWARE_HOST "firmware.lumivane.com" "Global firmware download host")
nc_host_setting(NETWORK_CHECKER_CHINA_TIME_SERVER "time.lumivane.cn" "China NTP server")
nc_host_list_setting(NETWORK_CHECKER_CHINA_BROKER_HOSTS "mqtt.lumivane.cn;mqtt-a.lumivane.cn;mqtt-b.lumivane.cn" "China MQTT broker host names (a CMake list)")
nc_host_setting(NETWORK_CHECKER_CHINA_API_HOST "api.lumivane.cn" "China device API host")
nc_host_setting(NETWORK_CHECKER_CHINA_FIRMWARE_HOST "firmware.lumivane.cn" "China firmware download host")
nc_host_setting(NETWORK_CHECKER_GOOGLE_CHECK_HOST "connectivitycheck.gstatic.com" "Google connectivity-check host")
nc_host_setting(NETWORK_CHECKER_GOOGLE_CHINA_HOST "www.google.cn" "Google web host for mainland China")
nc_host_setting(NETWORK_CHECKER_GOOGLE_WEB_HOST "www.google.com" "Google main web host")
nc_host_setting(NETWORK_CHECKER_APPLE_WEB_HOST "www.apple.com" "Apple main web host")

_nc_require_match(NETWORK_CHECKER_BUILD_VERSION "^[A-Za-z0-9][A-Za-z0-9._+-]*$" "a version such as 1.0.9")
_nc_require_match(NETWORK_CHECKER_BUILD_DATE "^[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]$" "a date in the form YYYY-MM-DD")
if(NOT NETWORK_CHECKER_BUILD_COMMIT STREQUAL "" AND
   NOT NETWORK_CHECKER_BUILD_COMMIT MATCHES "^[0-9a-f]+(-modified)?$")
  message(FATAL_ERROR "NETWORK_CHECKER_BUILD_COMMIT is '${NETWORK_CHECKER_BUILD_COMMIT}', which "
                      "is not a commit id")
endif()
list(APPEND _nc_validated_settings NETWORK_CHECKER_BUILD_VERSION NETWORK_CHECKER_BUILD_DATE
                                   NETWORK_CHECKER_BUILD_COMMIT)

# What the executable says of itself, for `readelf -p .network-checker.build`: version,
# date, commit, and (static builds) the Debian packages linked in. Checked characters only.
set(NC_BUILD_IDENTITY "network-checker ${NETWORK_CHECKER_BUILD_VERSION} ${NETWORK_CHECKER_BUILD_DATE}")
if(NOT NETWORK_CHECKER_BUILD_COMMIT STREQUAL "")
  string(APPEND NC_BUILD_IDENTITY " commit ${NETWORK_CHECKER_BUILD_COMMIT}")
endif()
if(NC_LINKED_PACKAGES)
  string(APPEND NC_BUILD_IDENTITY "; linked: ${NC_LINKED_PACKAGES}")
endif()
if(NOT NC_BUILD_IDENTITY MATCHES "^[A-Za-z0-9 ._+~:;,-]+$")
  message(FATAL_ERROR "The build identity '${NC_BUILD_IDENTITY}' holds unexpected characters")
endif()
list(APPEND _nc_validated_settings NC_BUILD_IDENTITY)

file(READ ${CMAKE_CURRENT_LIST_DIR}/build_config.h.in _nc_header_in)
string(REGEX MATCHALL "@[A-Za-z0-9_]+@" _nc_header_settings "${_nc_header_in}")
foreach(ref IN LISTS _nc_header_settings)
  string(REPLACE "@" "" var "${ref}")
  if(NOT var IN_LIST _nc_validated_settings)
    message(FATAL_ERROR "cmake/build_config.h.in takes ${var}, which is not declared with "
                        "nc_host_setting or nc_host_list_setting, so nothing validates it")
  endif()
endforeach()

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
