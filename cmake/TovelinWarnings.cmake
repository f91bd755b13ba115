# Our own targets build with warnings as errors; third-party headers are included as SYSTEM.
function(tovelin_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wpedantic -Werror
    -Wno-missing-field-initializers)
endfunction()
