# tovelin_build_paths(<target> <NAME> <path> [<NAME> <path> ...])
# Defines each NAME for <target> as the path relative to the folder of <target>'s binary; a path may
# be a generator expression such as $<TARGET_FILE:tovelin-service>. The code makes it whole at run
# time (tests/support/build_paths.h). An absolute path would differ in every clone and keep the
# compiler cache from reusing any object file of the target in a clone in another folder.
function(tovelin_build_paths target)
  set(args ${ARGN})
  list(LENGTH args count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET args ${i} name)
    list(GET args ${j} path)
    target_compile_definitions(${target} PRIVATE ${name}="$<PATH:RELATIVE_PATH,${path},$<TARGET_FILE_DIR:${target}>>")
  endforeach()
endfunction()
