# cmake -DSOURCE_DIR=<project> -P NivorCheckLayering.cmake
# Fails naming every `#include "nivor/<name>/…"` in src/core whose library
# comes after the including folder in the top-level CMakeLists.txt, so that
# dependencies point downward only.
if(NOT DEFINED SOURCE_DIR)
  message(FATAL_ERROR "NivorCheckLayering.cmake needs -DSOURCE_DIR=...")
endif()

# The folders of src/core in their order of building.
file(STRINGS "${SOURCE_DIR}/CMakeLists.txt" lines REGEX "^add_subdirectory\\(src/core/")
set(folders)
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^add_subdirectory\\(src/core/([^) ]+)\\).*" "\\1" folder "${line}")
  list(APPEND folders "${folder}")
endforeach()

# Each include name (nivor/<name>/) belongs to the folder whose include
# directory holds it.
foreach(folder IN LISTS folders)
  file(GLOB_RECURSE headers LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}/src/core/${folder}"
       "${SOURCE_DIR}/src/core/${folder}/*")
  foreach(header IN LISTS headers)
    if(header MATCHES "(^|/)include/nivor/([^/]+)/")
      set(owner_${CMAKE_MATCH_2} "${folder}")
    endif()
  endforeach()
endforeach()

set(offences)
foreach(folder IN LISTS folders)
  list(FIND folders "${folder}" level)
  file(GLOB_RECURSE sources LIST_DIRECTORIES false "${SOURCE_DIR}/src/core/${folder}/*.h"
       "${SOURCE_DIR}/src/core/${folder}/*.cpp" "${SOURCE_DIR}/src/core/${folder}/*.c")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]nivor/[^/]+/")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE ".*[\"<]nivor/([^/]+)/.*" "\\1" name "${include}")
      if(NOT DEFINED owner_${name})
        continue()
      endif()
      list(FIND folders "${owner_${name}}" used)
      if(used GREATER level)
        file(RELATIVE_PATH shown "${SOURCE_DIR}" "${source}")
        string(STRIP "${include}" include)
        list(APPEND offences "${shown}: ${include} (${owner_${name}} comes after ${folder})")
      endif()
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "includes pointing upward:\n  ${text}")
endif()
list(LENGTH folders count)
message(STATUS "${count} folders of src/core include only what comes before them")
