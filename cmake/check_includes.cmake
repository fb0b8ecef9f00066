# cmake -DSRC=<src folder> -P check_includes.cmake
# Each outside library's headers may be included only by the folders that
# link it (src/CMakeLists.txt); anywhere else the build stops here.
set(owners
  "sqlite3.h|store"
  "curl/|engines"
  "zip.h|runtime"
  "pcre2.h|intake"
  "sodium|platform update"
  "unicode/|core"
  "brotli/|shell"
  "openssl/|runtime shell")
# The folders each folder may include, lowest first: what it links, directly
# or through the folders it links (src/CMakeLists.txt). The feature folders
# run customers -> runtime -> intake -> phonelink.
set(layers
  "core|"
  "platform|core"
  "analysis|core"
  "store|platform analysis core"
  "engines|platform core"
  "customers|store platform analysis core"
  "runtime|engines platform core"
  "intake|customers engines store platform analysis core"
  "phonelink|intake customers engines store platform analysis core"
  "pipeline|phonelink intake runtime customers engines store platform analysis core"
  "app|pipeline phonelink intake runtime customers engines store platform analysis core"
  "update|runtime engines platform core"
  "shell|update app pipeline phonelink intake runtime customers engines store platform analysis core")
set(project_folders "")
foreach(layer ${layers})
  string(REGEX MATCH "^[^|]+" name "${layer}")
  list(APPEND project_folders ${name})
endforeach()
set(faults "")
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h)
foreach(rel ${files})
  string(REGEX MATCH "^[^/]+" folder "${rel}")
  file(STRINGS ${SRC}/${rel} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<")
  set(may "")
  foreach(layer ${layers})
    if(layer MATCHES "^${folder}[|](.*)$")
      string(STRIP "${folder} ${CMAKE_MATCH_1}" may)
      string(REPLACE " " ";" may "${may}")
    endif()
  endforeach()
  file(STRINGS ${SRC}/${rel} own_lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[a-z_]+/")
  foreach(line ${own_lines})
    string(REGEX MATCH "\"([a-z_]+)/" _ "${line}")
    set(used "${CMAKE_MATCH_1}")
    list(FIND project_folders "${used}" known)
    if(may AND known GREATER -1)
      list(FIND may "${used}" ok)
      if(ok EQUAL -1)
        string(APPEND faults "\n  src/${rel}: ${line} -- ${folder} comes before ${used} and may not include it")
      endif()
    endif()
  endforeach()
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
  message(FATAL_ERROR "headers included outside the folders that may use them:${faults}")
endif()
