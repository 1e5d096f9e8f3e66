# The build's settings: version, date and every built-in endpoint. They are baked into the
# binary; the tool reads no configuration at run time.

set(_nc_default_version "1.0.9")
set(_nc_default_date "2021-02-25")
set(NETWORK_CHECKER_BUILD_VERSION "${_nc_default_version}" CACHE STRING "Version printed on the BEGIN line")
set(NETWORK_CHECKER_BUILD_DATE "${_nc_default_date}" CACHE STRING "Build date printed on the BEGIN line")
# A release (scripts/release.sh) names its commit and takes its date from the commit
# (SOURCE_DATE_EPOCH); builds for tests keep the pinned version and date the lab expects.
set(NETWORK_CHECKER_BUILD_COMMIT "" CACHE STRING "Commit the build was made from (empty: none)")

# The settings' table of the README ("| `VAR` | `DEFAULT` |" rows), as declared here: written into
# the build directory (generated/build_settings.md), where cmake/build_settings_test.sh holds the
# README to it.
set(_nc_settings_table "")
macro(_nc_document_setting var default)
  string(APPEND _nc_settings_table "| `${var}` | `${default}` |\n")
endmacro()
_nc_document_setting(NETWORK_CHECKER_BUILD_VERSION "${_nc_default_version}")
_nc_document_setting(NETWORK_CHECKER_BUILD_DATE "${_nc_default_date}")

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
  _nc_document_setting(${var} "${default}")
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
  _nc_document_setting(${var} "${default}")
  _nc_host_list(${var} ${var}_INIT)
  list(APPEND _nc_validated_settings ${var} ${var}_INIT)
endmacro()

# nc_service_set(NAME ANSWER TXT TIME HOST BROKERS HOST... API HOST FIRMWARE HOST): one set of
# the devices' cloud, every fact of it in this one call; the sets run in the order of the calls.
# NAME (lower case) is what the set is called in code, in probes.json and in the lab (such as
# "global"), and names its settings NETWORK_CHECKER_<NAME>_TIME_SERVER, _BROKER_HOSTS, _API_HOST
# and _FIRMWARE_HOST, whose defaults are the hosts given here. ANSWER is the region record's TXT
# answer that selects the set alone. The generated header gets the set's constants
# (build::<name>TimeServer, ...) and its row of build::serviceSets.
set(_nc_service_set_names "")
set(_nc_service_set_answers "")
set(NC_SERVICE_SET_CONSTANTS "")
set(NC_SERVICE_SET_ROWS "")
macro(nc_service_set name)
  cmake_parse_arguments(_nc_set "" "ANSWER;TIME;API;FIRMWARE" "BROKERS" ${ARGN})
  if(NOT "${name}" MATCHES "^[a-z][a-z0-9]*$" OR "${name}" IN_LIST _nc_service_set_names)
    message(FATAL_ERROR "nc_service_set(${name}): the name must be a new lower-case word")
  endif()
  if(NOT "${_nc_set_ANSWER}" MATCHES "^[A-Za-z0-9._-]+$" OR
     "${_nc_set_ANSWER}" IN_LIST _nc_service_set_answers)
    message(FATAL_ERROR "nc_service_set(${name}): ANSWER '${_nc_set_ANSWER}' must be a TXT "
                        "answer of letters, digits, dots and hyphens that no other set has")
  endif()
  if(_nc_set_UNPARSED_ARGUMENTS OR NOT _nc_set_TIME OR NOT _nc_set_BROKERS OR NOT _nc_set_API OR
     NOT _nc_set_FIRMWARE)
    message(FATAL_ERROR "nc_service_set(${name}): it takes ANSWER, TIME, BROKERS, API and "
                        "FIRMWARE, and nothing else")
  endif()
  list(APPEND _nc_service_set_names ${name})
  list(APPEND _nc_service_set_answers ${_nc_set_ANSWER})
  string(TOUPPER "${name}" _nc_set_upper)
  string(SUBSTRING "${_nc_set_upper}" 0 1 _nc_set_title)
  string(SUBSTRING "${name}" 1 -1 _nc_set_rest)
  string(APPEND _nc_set_title "${_nc_set_rest}")
  set(_nc_set_var NETWORK_CHECKER_${_nc_set_upper})
  nc_host_setting(${_nc_set_var}_TIME_SERVER "${_nc_set_TIME}" "${_nc_set_title} NTP server")
  nc_host_list_setting(${_nc_set_var}_BROKER_HOSTS "${_nc_set_BROKERS}"
                       "${_nc_set_title} MQTT broker host names (a CMake list)")
  nc_host_setting(${_nc_set_var}_API_HOST "${_nc_set_API}" "${_nc_set_title} device API host")
  nc_host_setting(${_nc_set_var}_FIRMWARE_HOST "${_nc_set_FIRMWARE}"
                  "${_nc_set_title} firmware download host")
  string(APPEND NC_SERVICE_SET_CONSTANTS
         "inline constexpr std::string_view ${name}TimeServer = \"${${_nc_set_var}_TIME_SERVER}\";\n"
         "inline constexpr auto ${name}BrokerHosts = std::to_array<std::string_view>({${${_nc_set_var}_BROKER_HOSTS_INIT}});\n"
         "inline constexpr std::string_view ${name}APIHost = \"${${_nc_set_var}_API_HOST}\";\n"
         "inline constexpr std::string_view ${name}FirmwareHost = \"${${_nc_set_var}_FIRMWARE_HOST}\";\n\n")
  string(APPEND NC_SERVICE_SET_ROWS
         "    ServiceSet{.name = \"${name}\", .answer = \"${_nc_set_ANSWER}\", "
         ".timeServer = ${name}TimeServer, .brokers = ${name}BrokerHosts, "
         ".apiHost = ${name}APIHost, .firmwareHost = ${name}FirmwareHost},\n")
endmacro()

nc_host_setting(NETWORK_CHECKER_REGION_TXT_NAME "region.lumivane.com" "DNS name whose TXT record tells the region")
nc_service_set(global ANSWER eur
  TIME time.lumivane.com
  BROKERS mqtt.lumivane.com mqtt-a.lumivane.com mqtt-b.lumivane.com
  API api.lumivane.com
  FIRMWARE firmware.lumivane.com)
nc_service_set(china ANSWER chn
  TIME time.lumivane.cn
  BROKERS mqtt.lumivane.cn mqtt-a.lumivane.cn mqtt-b.lumivane.cn
  API api.lumivane.cn
  FIRMWARE firmware.lumivane.cn)
list(APPEND _nc_validated_settings NC_SERVICE_SET_CONSTANTS NC_SERVICE_SET_ROWS)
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

file(WRITE ${CMAKE_BINARY_DIR}/generated/build_settings.md "${_nc_settings_table}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_config.h.in
               ${CMAKE_BINARY_DIR}/generated/build_config.h @ONLY)
