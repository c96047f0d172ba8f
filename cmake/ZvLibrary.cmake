# zv_add_library(<name> PREFIX <macro prefix> BUILD_ID <id> SOURCES ... [LINKS ...])
#
# Declares one of the framework's shared libraries: hidden symbols, one export
# macro (<PREFIX>_EXPORT), the library-information exports generated from the
# templates beside this file, and the public headers under include/.
function(zv_add_library name)
  cmake_parse_arguments(ARG "" "PREFIX;BUILD_ID" "SOURCES;LINKS" ${ARGN})

  set(gen_include "${CMAKE_CURRENT_BINARY_DIR}/include")
  set(ZV_LIB_NAME "${name}")
  set(ZV_EXPORT_MACRO "${ARG_PREFIX}_EXPORT")
  set(ZV_BUILD_ID "${ARG_BUILD_ID}")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/export.h.in" "${gen_include}/${name}/export.h" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/libinfo.h.in" "${gen_include}/${name}/libinfo.h" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/libinfo.cpp.in" "${CMAKE_CURRENT_BINARY_DIR}/libinfo.cpp" @ONLY)

  add_library(${name} SHARED ${ARG_SOURCES} "${CMAKE_CURRENT_BINARY_DIR}/libinfo.cpp")
  add_library(zv::${name} ALIAS ${name})
  target_include_directories(${name}
    PUBLIC
      "$<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/include>"
      "$<BUILD_INTERFACE:${gen_include}>"
      "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>"
    PRIVATE
      "${CMAKE_CURRENT_SOURCE_DIR}/src")
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  # Only what is exported and the libraries' own references may resolve here:
  # an undefined symbol is a link error, not a load-time surprise. The fuzz
  # build is the exception: clang puts the sanitizer runtime in the fuzzer
  # executable, so the libraries leave its symbols to be resolved at load.
  if(NOT ZV_FUZZ)
    target_link_options(${name} PRIVATE "LINKER:--no-undefined")
  endif()
  # Exactly the documented libraries are bound at load, whether or not the
  # library calls into them yet: they are linked privately (nothing comes
  # along transitively) and without --as-needed. Hosts get their headers.
  target_link_options(${name} PRIVATE "LINKER:--no-as-needed")
  foreach(dep IN LISTS ARG_LINKS)
    target_link_libraries(${name} PRIVATE ${dep})
    target_include_directories(${name} INTERFACE
      "$<BUILD_INTERFACE:$<TARGET_PROPERTY:${dep},INTERFACE_INCLUDE_DIRECTORIES>>")
  endforeach()
  # Installed libraries find each other wherever the prefix is.
  set_target_properties(${name} PROPERTIES EXPORT_NAME ${name} INSTALL_RPATH "$ORIGIN")

  install(TARGETS ${name} EXPORT zvTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  if(EXISTS "${CMAKE_CURRENT_SOURCE_DIR}/include")
    install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
  endif()
  install(DIRECTORY "${gen_include}/" DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()

# Flags for the project's own code; third-party headers are not affected.
set(ZV_WARNINGS -Wall -Wextra -Werror)
