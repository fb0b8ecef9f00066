# cmake -DSRC=<src folder> -P check_sql_owners.cmake
# A table's name appears in SQL only in the folder that owns the table; the
# others call that folder's operations. SQL is found by the words that name a
# table in a statement (FROM, JOIN, UPDATE, INTO, ON, TABLE) in the sources'
# lines.
set(owners
  "calls|store")
set(faults "")
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  foreach(rule ${owners})
    string(REPLACE "|" ";" parts "${rule}")
    list(GET parts 0 table)
    list(GET parts 1 owner)
    if(folder STREQUAL owner)
      continue()
    endif()
    file(STRINGS ${SRC}/${rel} lines
         REGEX "(FROM|JOIN|UPDATE|INTO|ON|TABLE|EXISTS|,)[ \t]+${table}([^a-zA-Z0-9_]|$)")
    foreach(line ${lines})
      # Only text inside string literals is SQL.
      if(line MATCHES "\"[^\"]*(FROM|JOIN|UPDATE|INTO|ON|TABLE|EXISTS|,)[ \t]+${table}([^a-zA-Z0-9_\"]|\"|$)")
        string(STRIP "${line}" shown)
        string(APPEND faults "\n  src/${rel}: ${shown} -- the ${table} table is ${owner}'s: call its operations")
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "SQL on a table outside the folder that owns it:${faults}")
endif()
