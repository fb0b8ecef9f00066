# cmake -DCHECK=<check_sql_owners.cmake> -DWORK=<scratch folder> -P sql_owners_test.cmake
# The owners check passes a tree whose SQL stays with its owners and stops on
# one planted line of SQL on the calls table outside the store.
file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/store/calls.cpp "auto s = db.prepare(\"SELECT * FROM calls WHERE id=?1\");\n")
file(WRITE ${WORK}/src/phonelink/missed.cpp
     "run_write(conn, \"DELETE FROM missed_calls WHERE id=?1\", id);  // calls of the phone, not the calls table\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CHECK} RESULT_VARIABLE clean ERROR_VARIABLE out)
if(NOT clean EQUAL 0)
  message(FATAL_ERROR "a tree with its SQL in place was refused:\n${out}")
endif()
file(WRITE ${WORK}/src/customers/planted.cpp
     "auto stmt = conn.prepare(\"UPDATE calls SET memo=?2 WHERE id=?1\");\n")
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CHECK} RESULT_VARIABLE planted ERROR_VARIABLE out)
if(planted EQUAL 0)
  message(FATAL_ERROR "SQL on calls outside the store passed the check")
endif()
if(NOT out MATCHES "src/customers/planted.cpp")
  message(FATAL_ERROR "the refusal does not name the planted file:\n${out}")
endif()
file(REMOVE_RECURSE ${WORK})
