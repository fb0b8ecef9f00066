# Where the program looks for updates and the key their signatures must be
# made with. A release build leaves the test override off, so no setting of
# the environment can point an installed program elsewhere.
set(QEDRIN_UPDATE_ENDPOINT "https://update.morvanite.kr/callcenter/callcenter-update.json"
    CACHE STRING "Address of the update manifest")
set(QEDRIN_UPDATE_PUBKEY_FILE "${CMAKE_SOURCE_DIR}/data/update/qedrin-update.pub"
    CACHE FILEPATH "minisign public-key file that update signatures are checked against")
option(QEDRIN_UPDATE_TEST_OVERRIDE
       "Let QEDRIN_UPDATE_ENDPOINT and QEDRIN_UPDATE_PUBKEY_FILE replace both (with QEDRIN_TEST_COMMANDS=1)"
       ${QEDRIN_TESTS})

if(NOT QEDRIN_UPDATE_ENDPOINT MATCHES "^https://[^\"\\\\]+$")
  message(FATAL_ERROR "QEDRIN_UPDATE_ENDPOINT must be an https:// address: ${QEDRIN_UPDATE_ENDPOINT}")
endif()
file(STRINGS "${QEDRIN_UPDATE_PUBKEY_FILE}" qedrin_pubkey_lines)
list(LENGTH qedrin_pubkey_lines qedrin_pubkey_count)
if(NOT qedrin_pubkey_count EQUAL 2)
  message(FATAL_ERROR "${QEDRIN_UPDATE_PUBKEY_FILE}: not a minisign public-key file (two lines)")
endif()
list(GET qedrin_pubkey_lines 0 qedrin_pubkey_comment)
list(GET qedrin_pubkey_lines 1 qedrin_pubkey_key)
if(NOT qedrin_pubkey_comment MATCHES "^untrusted comment: [^\"\\\\]*$" OR NOT qedrin_pubkey_key MATCHES "^RW[A-Za-z0-9+/]+=*$")
  message(FATAL_ERROR "${QEDRIN_UPDATE_PUBKEY_FILE}: not a minisign public-key file")
endif()
set(QEDRIN_UPDATE_PUBKEY_TEXT "${qedrin_pubkey_comment}\\n${qedrin_pubkey_key}\\n")
if(QEDRIN_UPDATE_TEST_OVERRIDE)
  set(QEDRIN_UPDATE_OVERRIDE_VALUE 1)
else()
  set(QEDRIN_UPDATE_OVERRIDE_VALUE 0)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QEDRIN_UPDATE_PUBKEY_FILE})
configure_file(cmake/update_config.h.in ${CMAKE_BINARY_DIR}/generated/version/qedrin_update_config.h @ONLY)
