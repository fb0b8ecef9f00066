# cmake -DSRC=<src folder> -P check_includes.cmake
# Each outside library's headers may be included only by the folders that
# link it (src/CMakeLists.txt); anywhere else the build stops here.
set(owners
  "sqlite3.h|store"
  "curl/|engines runtime"
  "zip.h|runtime"
  "pcre2.h|intake"
  "sodium|platform phonelink update"
  "unicode/|core"
  "brotli/|shell"
  "openssl/|runtime shell")
set(faults "")
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  foreach(line ${lines})
    foreach(rule ${owners})
      string(REPLACE "|" ";" parts "${rule}")
      list(GET parts 0 header)
      list(GET parts 1 allowed)
      string(REPLACE " " ";" allowed "${allowed}")
      string(FIND "${line}" "<${header}" at)
      if(at GREATER -1)
        list(FIND allowed "${folder}" ok)
        if(ok EQUAL -1)
          string(REPLACE ";" ", " who "${allowed}")
          string(APPEND faults "\n  src/${rel}: ${line} -- only ${who} may include it")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()
if(faults)
  message(FATAL_ERROR "outside headers included outside their owning folder:${faults}")
endif()
