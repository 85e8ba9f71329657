# Helpers shared by every component's CMakeLists.txt.

# quarvex_module(<target> <dotted.import.path> SOURCES <files...> [LIBS <targets...>])
#   Builds one extension module and places it in the importable tree, e.g.
#   quarvex_module(formulas_cnf quarvex.formulas.cnf SOURCES cnf.cpp)
#   gives build/python/quarvex/formulas/cnf.cpython-311-x86_64-linux-gnu.so.
function(quarvex_module target import_path)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  string(REPLACE "." "/" relative "${import_path}")
  get_filename_component(package_dir "${relative}" DIRECTORY)
  get_filename_component(module_name "${relative}" NAME)
  pybind11_add_module(${target} MODULE NO_EXTRAS ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME "${module_name}"
    LIBRARY_OUTPUT_DIRECTORY "${QUARVEX_PYTHON_DIR}/${package_dir}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE quarvex_native ${ARG_LIBS})
  add_dependencies(${target} quarvex_python_files)
endfunction()

# quarvex_plugin(<target> <ClassName> SOURCES <files...> [LIBS <targets...>]
#                [TESTING] [OUTPUT_DIR <dir>] [OUTPUT_NAME <file stem>])
#   Builds a solver plug-in (a shared library with the four C exports). Bundled
#   plug-ins land in the package's plug-in folder as <ClassName>.so; TESTING ones
#   in build/testing-plugins/<OUTPUT_DIR or ClassName>/, never in the package.
function(quarvex_plugin target class_name)
  cmake_parse_arguments(ARG "TESTING" "OUTPUT_DIR;OUTPUT_NAME" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${ARG_SOURCES})
  if(ARG_TESTING)
    if(NOT ARG_OUTPUT_DIR)
      set(ARG_OUTPUT_DIR "${class_name}")
    endif()
    set(output_dir "${QUARVEX_TESTING_PLUGINS_DIR}/${ARG_OUTPUT_DIR}")
  else()
    set(output_dir "${QUARVEX_BUNDLED_PLUGINS_DIR}")
  endif()
  if(NOT ARG_OUTPUT_NAME)
    set(ARG_OUTPUT_NAME "${class_name}")
  endif()
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".so"
    OUTPUT_NAME "${ARG_OUTPUT_NAME}"
    LIBRARY_OUTPUT_DIRECTORY "${output_dir}"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
endfunction()

# quarvex_gtest(<target> SOURCES <files...> [LIBS <targets...>])
#   A GoogleTest executable registered with ctest.
function(quarvex_gtest target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
endfunction()
include(GoogleTest)

# Copies the Python sources and data files of the packages (src/quarvex/,
# src/pypblib/) into build/python, so that the tree there is complete and
# importable.
function(quarvex_python_tree)
  set(package_root "${CMAKE_SOURCE_DIR}/src")
  file(GLOB_RECURSE python_sources CONFIGURE_DEPENDS RELATIVE "${package_root}"
    "${package_root}/quarvex/*.py" "${package_root}/quarvex/*.md"
    "${package_root}/quarvex/*/templates/*"
    "${package_root}/pypblib/*.py")
  set(outputs "")
  foreach(relative IN LISTS python_sources)
    set(output "${QUARVEX_PYTHON_DIR}/${relative}")
    add_custom_command(OUTPUT "${output}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${package_root}/${relative}" "${output}"
      DEPENDS "${package_root}/${relative}"
      COMMENT "" VERBATIM)
    list(APPEND outputs "${output}")
  endforeach()
  add_custom_target(quarvex_python_files ALL DEPENDS ${outputs})
endfunction()
