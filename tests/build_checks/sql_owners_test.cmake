# cmake -DCHECK=<check_sql_owners.cmake> -DWORK=<scratch folder> -P sql_owners_test.cmake
# The owners check passes a tree whose SQL stays with its owners (and whose
# table names outside SQL are no SQL), and stops on each planted line of SQL
# on a table outside its owner's folder, naming the file.
function(run_check result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK}/src -P ${CHECK} RESULT_VARIABLE rc ERROR_VARIABLE out)
  set(${result} ${rc} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
file(WRITE ${WORK}/src/store/calls.cpp "auto s = db.prepare(\"SELECT * FROM calls WHERE id=?1\");\n")
file(WRITE ${WORK}/src/customers/schema.cpp
     "    \"CREATE TABLE IF NOT EXISTS customers (\\n\"\n    \"CREATE TRIGGER x AFTER DELETE ON customers BEGIN\\n\"\n")
file(WRITE ${WORK}/src/phonelink/missed.cpp
     "run_write(conn, \"DELETE FROM missed_calls WHERE id=?1\", id);  // calls of the phone, not the calls table\n"
     "// the name comes FROM customers' phonebook, not FROM phonebook here\n"
     "return err(\"손님 목록을 읽지 못했습니다: customers\");\n"
     "auto name = customers::phonebook_name_of(conn, variants);\n")
run_check(clean out)
if(NOT clean EQUAL 0)
  message(FATAL_ERROR "a tree with its SQL in place was refused:\n${out}")
endif()

# Each planted line alone: the file it goes in, then the line.
set(planted
  "customers/planted.cpp|auto stmt = conn.prepare(\"UPDATE calls SET memo=?2 WHERE id=?1\")\;"
  "phonelink/x.cpp|auto stmt = conn.prepare(\"SELECT * FROM customers\")\;"
  "phonelink/y.cpp|\"  FROM missed_calls m JOIN phonebook p ON p.phone = m.phone\\n\""
  "intake/z.cpp|run_write(conn, \"INSERT INTO callbacks(phone) VALUES(?1)\", phone)\;"
  "store/derived.cpp|\"CREATE INDEX IF NOT EXISTS idx_customer_phones_digits ON customer_phones(digits)\\n\""
  "app/w.cpp|db.exec(\"DELETE FROM phone_events\")\;"
  "customers/v.cpp|\"CREATE TABLE IF NOT EXISTS widgets (id INTEGER)\\n\""
  "phonelink/b.cpp|auto stmt = conn.prepare(\"select * from customers\")\;"
  "customers/d.cpp|auto stmt = conn.prepare(\"SELECT c.id FROM\\n\"\n    \"  calls c WHERE c.phone=?1\")\;"
  "intake/e.cpp|run_write(conn, \"UPDATE OR IGNORE calls SET phone=?2 WHERE id=?1\", id, phone)\;"
  "app/f.cpp|db.exec(R\"sql(\n  DELETE FROM phone_events\n)sql\")\;"
  "pipeline/g.cpp|db.exec(\"DELETE FROM main.call_metrics WHERE call_id=?1\")\;"
  "intake/h.cpp|run_write(conn, \"INSERT INTO \\\"callbacks\\\"(phone) VALUES(?1)\", phone)\;"
  "phonelink/i.cpp|store::add_column_if_missing(db, \"calls\", \"x\", \"x TEXT\")\;"
  "customers/j.cpp|db.exec(\"CREATE TEMP TABLE IF NOT EXISTS widgets (id INTEGER)\")\;")
foreach(plant ${planted})
  string(FIND "${plant}" "|" bar)
  string(SUBSTRING "${plant}" 0 ${bar} where)
  math(EXPR after "${bar} + 1")
  string(SUBSTRING "${plant}" ${after} -1 line)
  file(WRITE ${WORK}/src/${where} "${line}\n")
  run_check(rc out)
  file(REMOVE ${WORK}/src/${where})
  if(rc EQUAL 0)
    message(FATAL_ERROR "the planted line passed the check: src/${where}: ${line}")
  endif()
  if(NOT out MATCHES "src/${where}")
    message(FATAL_ERROR "the refusal does not name src/${where}:\n${out}")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK})
