# Turns data/defaults.txt into constant tables compiled into the program.
#
# "key=value" lines, '#' comments, C escapes in values (\n \t \r \\).
# Lines before the first section are the general defaults, in file order.
# "[board *]" starts the board table every board gets; "[board N]" starts
# the overrides of board type N (the board description's "brand"), which
# win over the general board table.
file(READ ${IN} text)
# CMake lists split at ';' and treat brackets and backslashes specially:
# hide them while the text is a list.
string(REPLACE "\\" "@NRV_BS@" text "${text}")
string(REPLACE ";" "@NRV_SEMI@" text "${text}")
string(REPLACE "[" "@NRV_LB@" text "${text}")
string(REPLACE "]" "@NRV_RB@" text "${text}")
string(REPLACE "\r" "" text "${text}")
string(REPLACE "\n" ";" lines "${text}")

function(unhide out s)
  string(REPLACE "@NRV_SEMI@" ";" s "${s}")
  string(REPLACE "@NRV_LB@" "[" s "${s}")
  string(REPLACE "@NRV_RB@" "]" s "${s}")
  string(REPLACE "@NRV_BS@" "\\" s "${s}")
  set(${out} "${s}" PARENT_SCOPE)
endfunction()

set(general "")
set(boards "")
set(section "")
set(lineno 0)
foreach(line IN LISTS lines)
  math(EXPR lineno "${lineno} + 1")
  if(line MATCHES "^[ \t]*#" OR line MATCHES "^[ \t]*$")
    continue()
  endif()
  if(line MATCHES "^@NRV_LB@board ([0-9]+|\\*)@NRV_RB@[ \t]*$")
    set(section "${CMAKE_MATCH_1}")
    continue()
  endif()
  string(FIND "${line}" "=" eq)
  if(eq LESS 1)
    message(FATAL_ERROR "defaults.txt:${lineno}: not key=value or a section: ${line}")
  endif()
  string(SUBSTRING "${line}" 0 ${eq} key)
  math(EXPR vstart "${eq} + 1")
  string(SUBSTRING "${line}" ${vstart} -1 value)
  unhide(key "${key}")
  unhide(value "${value}")
  if(NOT key MATCHES "^[A-Za-z0-9_.:-]+$")
    message(FATAL_ERROR "defaults.txt:${lineno}: bad key '${key}'")
  endif()
  # Every backslash starts one of the escapes above; quotes are plain text.
  string(REGEX REPLACE "\\\\[nrt\\\\]" "" rest "${value}")
  if(rest MATCHES "\\\\")
    message(FATAL_ERROR "defaults.txt:${lineno}: bad escape in the value of ${key}")
  endif()
  string(REPLACE "\"" "\\\"" value "${value}")
  if(section STREQUAL "")
    string(APPEND general "    {\"${key}\", \"${value}\"},\n")
  else()
    string(APPEND boards "    {\"${section}\", \"${key}\", \"${value}\"},\n")
  endif()
endforeach()
file(WRITE ${OUT}.tmp
"// Generated from data/defaults.txt; do not edit.
#include \"store/defaults.h\"

// Each table ends with a null entry that the counts leave out.
const DefaultSetting nrv_builtin_defaults[] = {
${general}    {nullptr, nullptr},
};
const unsigned nrv_builtin_defaults_count = sizeof(nrv_builtin_defaults) / sizeof(nrv_builtin_defaults[0]) - 1;

const BoardSetting nrv_board_defaults[] = {
${boards}    {nullptr, nullptr, nullptr},
};
const unsigned nrv_board_defaults_count = sizeof(nrv_board_defaults) / sizeof(nrv_board_defaults[0]) - 1;
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
