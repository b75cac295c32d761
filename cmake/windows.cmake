# The Windows cross-build's libraries and host tools (included from the top-level CMakeLists
# when the toolchain file targets Windows). It provides under the Linux build's target names
# what Debian ships only for Linux, so the folders below need no second set of rules:
#   PkgConfig::CORE_BROTLIDEC / CORE_BROTLIENC  brotli from Debian's source package
#   GTest::gtest / GTest::gtest_main            GoogleTest from /usr/src/googletest
#   nlohmann_json::nlohmann_json, Boost::headers  header-only, from Debian
#   catalogue-gen                               the Linux build's generator, run on the host
#   ovrin_webview2_sdk                          WebView2.h from the NuGet package
# scripts/windows-deps.sh fetches brotli and the SDK into OVRIN_WIN_DEPS first.
set(OVRIN_WIN_DEPS "${CMAKE_BINARY_DIR}/_deps" CACHE PATH "Where scripts/windows-deps.sh put brotli and the WebView2 SDK")
set(OVRIN_HOST_BUILD "${CMAKE_SOURCE_DIR}/build" CACHE PATH "The Linux build whose catalogue-gen produces the catalogue")
set(OVRIN_BUILD_GTK OFF CACHE BOOL "" FORCE)
# Sources fetched into OVRIN_WIN_DEPS are named relative to it in the programs, wherever it is.
add_compile_options(-ffile-prefix-map=${OVRIN_WIN_DEPS}/=deps/)

# ---- brotli --------------------------------------------------------------------------------
set(_brotli ${OVRIN_WIN_DEPS}/brotli/c)
if(NOT EXISTS ${_brotli}/include/brotli/decode.h)
  message(FATAL_ERROR "brotli sources missing under ${OVRIN_WIN_DEPS}: run scripts/windows-deps.sh")
endif()
file(GLOB _brotli_common ${_brotli}/common/*.c)
file(GLOB _brotli_dec ${_brotli}/dec/*.c)
file(GLOB _brotli_enc ${_brotli}/enc/*.c)
add_library(ovrin_brotli_common STATIC ${_brotli_common})
add_library(ovrin_brotli_dec STATIC ${_brotli_dec})
add_library(ovrin_brotli_enc STATIC ${_brotli_enc})
foreach(_lib ovrin_brotli_common ovrin_brotli_dec ovrin_brotli_enc)
  target_include_directories(${_lib} SYSTEM PUBLIC ${_brotli}/include)
  target_compile_options(${_lib} PRIVATE -w)  # third-party code: its warnings are not ours to fix
endforeach()
target_link_libraries(ovrin_brotli_dec PUBLIC ovrin_brotli_common)
target_link_libraries(ovrin_brotli_enc PUBLIC ovrin_brotli_common)
add_library(PkgConfig::CORE_BROTLIDEC ALIAS ovrin_brotli_dec)
add_library(PkgConfig::CORE_BROTLIENC ALIAS ovrin_brotli_enc)

# ---- GoogleTest ----------------------------------------------------------------------------
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/_googletest EXCLUDE_FROM_ALL SYSTEM)  # GTest::gtest(_main)
# The suites run under wine64 from the Windows test suite, not through CTest discovery.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)

# ---- header-only libraries from Debian ------------------------------------------------------
# Only these headers, not all of /usr/include, which holds glibc's.
set(_shim ${CMAKE_BINARY_DIR}/_include)
file(MAKE_DIRECTORY ${_shim})
file(CREATE_LINK /usr/include/nlohmann ${_shim}/nlohmann SYMBOLIC)
file(CREATE_LINK /usr/include/boost ${_shim}/boost SYMBOLIC)  # Beast and Asio, header only
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${_shim})
add_library(Boost::headers INTERFACE IMPORTED GLOBAL)
target_include_directories(Boost::headers SYSTEM INTERFACE ${_shim})

# ---- WebView2 SDK ----------------------------------------------------------------------------
file(GLOB _webview2 ${OVRIN_WIN_DEPS}/nuget/microsoft.web.webview2/*/build/native)
if(NOT _webview2)
  message(FATAL_ERROR "WebView2 SDK missing under ${OVRIN_WIN_DEPS}: run scripts/windows-deps.sh")
endif()
list(GET _webview2 -1 OVRIN_WEBVIEW2_SDK)
get_filename_component(OVRIN_WEBVIEW2_VERSION ${OVRIN_WEBVIEW2_SDK}/../.. ABSOLUTE)
get_filename_component(OVRIN_WEBVIEW2_VERSION ${OVRIN_WEBVIEW2_VERSION} NAME)
message(STATUS "WebView2 SDK ${OVRIN_WEBVIEW2_VERSION}")
# WebView2.h includes "EventToken.h"; mingw-w64 names it eventtoken.h, and Linux file names
# are case-sensitive.
file(WRITE ${CMAKE_BINARY_DIR}/_webview2/EventToken.h "#include <eventtoken.h>\n")
add_library(ovrin_webview2_sdk INTERFACE)
target_include_directories(ovrin_webview2_sdk SYSTEM INTERFACE ${OVRIN_WEBVIEW2_SDK}/include ${CMAKE_BINARY_DIR}/_webview2)
set(OVRIN_WEBVIEW2_LOADER ${OVRIN_WEBVIEW2_SDK}/x64/WebView2Loader.dll)

# ---- host tools ------------------------------------------------------------------------------
if(NOT EXISTS ${OVRIN_HOST_BUILD}/catalogue-gen)
  message(FATAL_ERROR "${OVRIN_HOST_BUILD}/catalogue-gen not found: build the Linux programs first (make build)")
endif()
add_executable(catalogue-gen IMPORTED)
set_target_properties(catalogue-gen PROPERTIES IMPORTED_LOCATION ${OVRIN_HOST_BUILD}/catalogue-gen)
