# Writes OUT: one byte array per script file in SOURCES ("|"-separated), named after the file in upper case
# ("title.js" -> TITLE_JS_BYTES), so the scripts ship inside the binary, minified.
set(text "// Generated from app/web/scripts at build time.\n#pragma once\n\nnamespace tovelin::web::page_scripts::embedded {\n")
string(REPLACE "|" ";" SOURCES "${SOURCES}")
list(SORT SOURCES)
foreach(source IN LISTS SOURCES)
  get_filename_component(name ${source} NAME)
  string(TOUPPER ${name} upper)
  string(REPLACE "." "_" upper ${upper})
  # Shipped without comment lines, indentation or blank lines: every frame of every tab parses
  # these. Only whole lines that start with // go, so no string or regular expression changes.
  file(READ ${source} script)
  string(REGEX REPLACE "(^|\n)[ \t]*//[^\n]*" "" script "${script}")
  string(REGEX REPLACE "\n[ \t]+" "\n" script "${script}")
  string(REGEX REPLACE "\n\n+" "\n" script "${script}")
  string(REGEX REPLACE "^\n+" "" script "${script}")
  string(HEX "${script}" hex)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(APPEND text "inline constexpr unsigned char ${upper}_BYTES[] = { ${bytes} 0x00 };\n")
endforeach()
string(APPEND text "} // namespace tovelin::web::page_scripts::embedded\n")
file(WRITE ${OUT}.tmp "${text}")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
