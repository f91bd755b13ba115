# Layers of the C++ libraries. Each library exposes one include folder of its own, holding only
# its own headers under its folder name, and sees another library's headers only by linking it,
# so an include of a layer above fails to compile ("No such file or directory").
#
# The folders are made in the build tree: <build>/include/<name>/<folder> is a link to the source
# folder, so the sources stay where they are and "core/app.h" keeps its spelling.

# Gives `target` the include folder of source folder `source_dir`, named `folder` in includes.
function(tovelin_own_include_folder target source_dir folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${source_dir} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
endfunction()

# Gives `target` an include folder holding only the named `headers` of `source_dir`.
function(tovelin_header_include_folder target scope source_dir)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(MAKE_DIRECTORY ${root})
  foreach(header ${ARGN})
    file(CREATE_LINK ${source_dir}/${header} ${root}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# A ctest test proving the layer rule of `library`: with exactly the include folders the
# library's own sources compile with, a scratch file including each of ALLOWED must compile, and
# one including any of FORBIDDEN must fail because the header cannot be found.
function(tovelin_layer_check library)
  cmake_parse_arguments(PARSE_ARGV 1 CHECK "" "" "ALLOWED;FORBIDDEN")
  if(NOT TARGET ${library})
    return()
  endif()
  set(work ${CMAKE_BINARY_DIR}/layer-checks/${library})
  file(MAKE_DIRECTORY ${work})
  file(GENERATE OUTPUT ${work}/includes.txt
    CONTENT "$<JOIN:$<REMOVE_DUPLICATES:$<TARGET_PROPERTY:${library},INCLUDE_DIRECTORIES>>,\n>\n")
  add_test(NAME layers.${library}
    COMMAND ${CMAKE_COMMAND}
      -DCOMPILER=${CMAKE_CXX_COMPILER}
      -DINCLUDES=${work}/includes.txt
      -DWORK=${work}
      "-DALLOWED=${CHECK_ALLOWED}"
      "-DFORBIDDEN=${CHECK_FORBIDDEN}"
      -P ${CMAKE_SOURCE_DIR}/cmake/TovelinLayerCheck.cmake)
  # A check is a row of compiler runs, so its time follows the machine's load, not the code: on a
  # busy machine the default five minutes are not enough for the larger include sets.
  set_tests_properties(layers.${library} PROPERTIES TIMEOUT 1200)
endfunction()
