# The docs target: the API reference generated from the public headers with
# Doxygen (HTML in <build>/docs/html). Absent when Doxygen or Python is not
# installed. SCRIVANE_DOCS_WERROR makes every Doxygen warning fail the build.
find_package(Doxygen QUIET)
find_package(Python3 QUIET COMPONENTS Interpreter)
if(NOT DOXYGEN_FOUND OR NOT Python3_Interpreter_FOUND)
  message(STATUS "Doxygen or Python 3 not found: no docs target")
  return()
endif()
if(SCRIVANE_DOCS_WERROR)
  set(SCRIVANE_DOXYGEN_WARN_AS_ERROR FAIL_ON_WARNINGS)
else()
  set(SCRIVANE_DOXYGEN_WARN_AS_ERROR NO)
endif()
configure_file(docs/Doxyfile.in ${PROJECT_BINARY_DIR}/Doxyfile @ONLY)
add_custom_target(docs
  COMMAND ${DOXYGEN_EXECUTABLE} ${PROJECT_BINARY_DIR}/Doxyfile
  WORKING_DIRECTORY ${PROJECT_BINARY_DIR}
  COMMENT "Generating the API reference in ${PROJECT_BINARY_DIR}/docs/html"
  VERBATIM)
