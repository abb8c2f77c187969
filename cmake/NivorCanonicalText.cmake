# cmake -DINPUT=<file> -DOUTPUT=<header> -DNAME=<constant> -P NivorCanonicalText.cmake
# Writes a header holding the canonical text of INPUT as the string_view
# constant NAME: line comments dropped and white space folded to one blank,
# so that only a change of the code itself changes the text.
foreach(required INPUT OUTPUT NAME)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "NivorCanonicalText.cmake needs -D${required}=...")
  endif()
endforeach()

file(READ "${INPUT}" text)
string(REGEX REPLACE "//[^\n]*" "" text "${text}")
string(REGEX REPLACE "[ \t\r\n]+" " " text "${text}")
string(STRIP "${text}" text)
if(text MATCHES "\\)canonical\"")
  message(FATAL_ERROR "${INPUT} holds the raw-string delimiter )canonical\"")
endif()
get_filename_component(source_name "${INPUT}" NAME)

set(header "#pragma once\n\n// Generated from ${source_name} at build time; do not edit.\n\n#include <string_view>\n\n")
string(APPEND header "namespace nivor::bridge {\n\ninline constexpr std::string_view ${NAME} =\n    R\"canonical(${text})canonical\";\n\n}  // namespace nivor::bridge\n")
# Replaced only on a change, so that its includers are not rebuilt for nothing.
file(WRITE "${OUTPUT}.new" "${header}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
