# Embeds the built front end (frontend/dist) into a target as a generated table of
# zlib-compressed files. When frontend/node_modules exists, `npm run build` runs first whenever
# a front-end source changes; without it the build warns and embeds whatever dist holds (or a
# one-page fallback when dist has no index.html).
#
#   tovelin_embed_assets(<target> DIST <folder> FRONTEND <folder> FALLBACK <folder>)

option(TOVELIN_BUILD_FRONTEND "Run `npm run build` in frontend/ when its sources change" ON)

find_package(ZLIB REQUIRED)
set(TOVELIN_ASSETS_HELPER_DIR ${CMAKE_CURRENT_LIST_DIR})

function(tovelin_embed_assets target)
  cmake_parse_arguments(ARG "" "DIST;FRONTEND;FALLBACK" "" ${ARGN})

  if(NOT TARGET tovelin_asset_gen)
    add_executable(tovelin_asset_gen ${TOVELIN_ASSETS_HELPER_DIR}/asset_gen.cpp)
    tovelin_warnings(tovelin_asset_gen)
    target_link_libraries(tovelin_asset_gen PRIVATE ZLIB::ZLIB)
  endif()

  set(build_stamp)
  find_program(TOVELIN_NPM npm)
  if(TOVELIN_BUILD_FRONTEND AND TOVELIN_NPM AND EXISTS ${ARG_FRONTEND}/node_modules AND EXISTS ${ARG_FRONTEND}/package.json)
    file(GLOB_RECURSE frontend_sources CONFIGURE_DEPENDS
      ${ARG_FRONTEND}/src/*
      ${ARG_FRONTEND}/public/*)
    file(GLOB frontend_top CONFIGURE_DEPENDS
      ${ARG_FRONTEND}/index.html
      ${ARG_FRONTEND}/package.json
      ${ARG_FRONTEND}/package-lock.json
      ${ARG_FRONTEND}/vite.config.*
      ${ARG_FRONTEND}/tsconfig*.json
      ${ARG_FRONTEND}/tailwind.config.*
      ${ARG_FRONTEND}/postcss.config.*
      ${ARG_FRONTEND}/scripts/*)
    # The front end's command-name type is generated from the back end's command table.
    list(APPEND frontend_top ${PROJECT_SOURCE_DIR}/app/core/command_table.cpp)
    set(build_stamp ${CMAKE_CURRENT_BINARY_DIR}/frontend-build.stamp)
    add_custom_command(
      OUTPUT ${build_stamp}
      COMMAND ${TOVELIN_NPM} run build
      COMMAND ${CMAKE_COMMAND} -E touch ${build_stamp}
      WORKING_DIRECTORY ${ARG_FRONTEND}
      DEPENDS ${frontend_sources} ${frontend_top}
      COMMENT "Building the front end (npm run build)"
      VERBATIM)
  else()
    message(WARNING "tovelin: not building the front end (TOVELIN_BUILD_FRONTEND off, or npm or frontend/node_modules missing); embedding what ${ARG_DIST} holds as it is")
  endif()

  # The front-end build names its files by content hash, so a list globbed at configure time goes
  # stale the moment a source changes; when we build the front end, its stamp is the dependency.
  set(dist_files)
  if(NOT build_stamp)
    file(GLOB_RECURSE dist_files CONFIGURE_DEPENDS ${ARG_DIST}/*)
  endif()
  file(GLOB_RECURSE fallback_files CONFIGURE_DEPENDS ${ARG_FALLBACK}/*)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/tovelin_assets_table.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND tovelin_asset_gen ${generated} ${ARG_DIST} ${ARG_FALLBACK}
    DEPENDS tovelin_asset_gen ${build_stamp} ${dist_files} ${fallback_files}
    COMMENT "Embedding the front-end assets"
    VERBATIM)
  target_sources(${target} PRIVATE ${generated})
endfunction()
