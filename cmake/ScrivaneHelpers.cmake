# One library per subsystem folder, made of every .cpp file in it, with every
# .h file in it as its public headers (installed under include/scrivane/<name>).
# The target is scrivane_<name> (so a parent project's own targets cannot
# clash with it), aliased and exported as Scrivane::<name>. Static unless
# BUILD_SHARED_LIBS is on; shared libraries carry the project version and
# SONAME libscrivane_<name>.so.<major>.
# Usage: scrivane_library(<name> [DEPS <targets>...])
function(scrivane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(target scrivane_${name})
  if(sources)
    add_library(${target} ${sources})
    set(scope PUBLIC)
    set_target_properties(${target} PROPERTIES
      VERSION ${PROJECT_VERSION}
      SOVERSION ${PROJECT_VERSION_MAJOR}
      POSITION_INDEPENDENT_CODE ON
      # A shared library finds the others beside it wherever the tree is installed.
      INSTALL_RPATH "$ORIGIN")
  else()
    # A folder that holds only headers so far.
    add_library(${target} INTERFACE)
    set(scope INTERFACE)
  endif()
  # The header set's base directory is the include root, for the build tree
  # and (through install) for the installed tree.
  target_sources(${target} ${scope} FILE_SET HEADERS BASE_DIRS ${PROJECT_SOURCE_DIR} FILES ${headers})
  target_link_libraries(${target} ${scope} ${ARG_DEPS})
  target_compile_features(${target} ${scope} cxx_std_17)
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${name})
  add_library(Scrivane::${name} ALIAS ${target})
  set_property(GLOBAL APPEND PROPERTY SCRIVANE_LIBRARIES ${target})
endfunction()

# One test program per folder under tests/, made of every *_test.cpp in it,
# registered with CTest under the program's name.
# Usage: scrivane_test(<folder> [DEPS <targets>...] [LABELS <labels>...])
function(scrivane_test folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  set(target ${folder}_tests)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    ENVIRONMENT "SCRIVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};SCRIVANE_BINARY_DIR=${PROJECT_BINARY_DIR}")
  if(ARG_LABELS)
    set_tests_properties(${target} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()
