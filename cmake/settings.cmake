# Reads the build profile of config/settings.json into CMake variables:
# OVRIN_MAKER_DOMAIN, OVRIN_IDENTIFIER, OVRIN_AUTH_BASE_URL, OVRIN_VIP_BASE_URL,
# OVRIN_PRODUCT_SITE_URL, OVRIN_SERVE_PORT. Re-configures when the file changes.
set(_settings_file ${CMAKE_SOURCE_DIR}/config/settings.json)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_settings_file})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/config/load-settings.js)
# The same check the web build makes (config/load-settings.js), so a malformed value stops this
# build too, with the one message naming the key, before any of it reaches the policy.
find_program(OVRIN_NODE NAMES node nodejs REQUIRED)
execute_process(COMMAND ${OVRIN_NODE} ${CMAKE_SOURCE_DIR}/config/load-settings.js ${OVRIN_PROFILE} ${_settings_file}
                RESULT_VARIABLE _check ERROR_VARIABLE _check_message OUTPUT_QUIET)
if(NOT _check EQUAL 0)
  string(STRIP "${_check_message}" _check_message)
  message(FATAL_ERROR "${_check_message}")
endif()
file(READ ${_settings_file} _settings)
string(JSON _profile ERROR_VARIABLE _err GET "${_settings}" profiles ${OVRIN_PROFILE})
if(_err)
  message(FATAL_ERROR "config/settings.json has no profile \"${OVRIN_PROFILE}\"")
endif()
foreach(_pair makerDomain:MAKER_DOMAIN identifier:IDENTIFIER authBaseUrl:AUTH_BASE_URL
              vipBaseUrl:VIP_BASE_URL productSiteUrl:PRODUCT_SITE_URL servePort:SERVE_PORT)
  string(REPLACE ":" ";" _kv ${_pair})
  list(GET _kv 0 _key)
  list(GET _kv 1 _var)
  string(JSON OVRIN_${_var} GET "${_profile}" ${_key})
endforeach()
message(STATUS "Settings profile ${OVRIN_PROFILE}: ${OVRIN_IDENTIFIER}, auth ${OVRIN_AUTH_BASE_URL}, vip ${OVRIN_VIP_BASE_URL}")

# The same values for C++ code: #include "ovrin/settings.h" (target ovrin_settings).
configure_file(${CMAKE_SOURCE_DIR}/cmake/settings.h.in ${CMAKE_BINARY_DIR}/generated/ovrin/settings.h @ONLY)
add_library(ovrin_settings INTERFACE)
target_include_directories(ovrin_settings INTERFACE ${CMAKE_BINARY_DIR}/generated)
