# Precompiled headers. Most translation units include the core's headers, which pull in
# nlohmann/json, fmt and the heavier standard headers; parsing those again in every file was a
# large share of the build's processor time. tovelin_core compiles them once and every other
# C++ target built with the same flags reuses that header.
#
# A precompiled header can hide a missing include (a file that uses fmt without including it still
# compiles), so -DTOVELIN_PRECOMPILE_HEADERS=OFF builds without it: do that before trusting a
# header to compile on its own. The layer checks (tests/layers) compile their headers without it.
#
# Off by default: with GCC 12 a file compiled with the precompiled header can get a bogus
# -Warray-bounds report from inside libstdc++'s std::string (app/platform/colorpick_portal.cpp
# does), which the same file without it does not get, and warnings are errors here.
option(TOVELIN_PRECOMPILE_HEADERS "Precompile the common third-party and standard headers" OFF)

set(TOVELIN_PCH_HEADERS
  <nlohmann/json.hpp> <fmt/format.h>
  <algorithm> <chrono> <expected> <functional> <map> <memory> <optional> <ranges> <string>
  <string_view> <vector>)

# A precompiled header is used only where the macros it depends on are defined alike. fmt's
# package defines FMT_SHARED for its users and the GLib packages compile with -pthread
# (_REENTRANT), so without these every target that links neither would reject the shared header.
# Both are harmless where unused: FMT_SHARED only marks fmt's declarations as imported.
if(TOVELIN_PRECOMPILE_HEADERS)
  add_compile_definitions(FMT_SHARED)
  add_compile_options(-pthread)
  # ccache caches files built with a precompiled header only with this sloppiness.
  if(CCACHE_PROGRAM)
    foreach(lang CXX C)
      list(INSERT CMAKE_${lang}_COMPILER_LAUNCHER 3
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime)
    endforeach()
  endif()
endif()

# Targets left alone: the build-time helper, the least WebKit program the benchmarks compare
# against (it must stay the least program) and the WebKit extension (position-independent code,
# so a header built for the rest does not fit).
set(TOVELIN_PCH_SKIP tovelin_asset_gen bench_least_webkit tovelin_page_messages)

function(tovelin_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(children DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(child ${children})
    tovelin_collect_targets(${child} child_targets)
    list(APPEND targets ${child_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(tovelin_precompiled_headers)
  if(NOT TOVELIN_PRECOMPILE_HEADERS OR NOT TARGET tovelin_core)
    return()
  endif()
  # The project has no C sources, so only a C++ header is made.
  target_precompile_headers(tovelin_core PRIVATE ${TOVELIN_PCH_HEADERS})
  tovelin_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(target STREQUAL "tovelin_core" OR target IN_LIST TOVELIN_PCH_SKIP
       OR NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    target_precompile_headers(${target} REUSE_FROM tovelin_core)
    # Should a target's flags still differ, the compiler reads the headers as text instead: only
    # slower, never wrong, so that is no reason to fail the build.
    set_target_properties(${target} PROPERTIES PCH_WARN_INVALID OFF)
  endforeach()
endfunction()
