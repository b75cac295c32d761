# libFuzzer drivers, one executable per *_fuzz.cpp in this folder, written to build-fuzz/fuzz/.
# scripts/fuzz.sh configures a clang build with coverage and sanitizers and includes this file
# through project-include.cmake; ordinary builds never see it.
file(GLOB drivers CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_fuzz.cpp)
foreach(driver ${drivers})
  get_filename_component(name ${driver} NAME_WE)
  add_executable(${name} ${driver})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ovrin_core ovrin_catalogue_gen)
  if(name STREQUAL "connection_fuzz")
    target_link_libraries(${name} PRIVATE ovrin_loopback_http)
  endif()
  if(TARGET ovrin_permissions)
    target_link_libraries(${name} PRIVATE ovrin_permissions)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endforeach()

# Boost's assertions go through a handler of ours in the fuzz build; it lets one assertion of
# Beast's chunk parser pass that valid input breaks (see boost_assert_handler.cpp).
target_compile_definitions(ovrin_loopback_http PUBLIC BOOST_ENABLE_ASSERT_HANDLER)
target_sources(ovrin_loopback_http PRIVATE ${CMAKE_CURRENT_LIST_DIR}/boost_assert_handler.cpp)
