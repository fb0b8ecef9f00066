# Embeds the component catalogue shipped with the program; a catalogue.json in
# the runtime folder overrides its entries by key.
set(qedrin_catalogue_json ${CMAKE_CURRENT_LIST_DIR}/catalogue.json)
set(qedrin_catalogue_cpp ${CMAKE_BINARY_DIR}/generated/catalogue_text.cpp)
add_custom_command(
  OUTPUT ${qedrin_catalogue_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${qedrin_catalogue_json} -DOUTPUT=${qedrin_catalogue_cpp}
          -DFUNCTION=qedrin::runtime::built_in_catalogue_text -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${qedrin_catalogue_json} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding catalogue.json"
  VERBATIM)
target_sources(qedrin_runtime PRIVATE ${qedrin_catalogue_cpp})
