# Embeds diarize.py into qedrin_runtime byte for byte: the installer and the
# speaker separation both write this text into the runtime folder.
set(qedrin_diarize_py ${CMAKE_CURRENT_LIST_DIR}/diarize.py)
set(qedrin_diarize_cpp ${CMAKE_BINARY_DIR}/generated/diarize_script_text.cpp)
add_custom_command(
  OUTPUT ${qedrin_diarize_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND ${CMAKE_COMMAND} -DINPUT=${qedrin_diarize_py} -DOUTPUT=${qedrin_diarize_cpp}
          -DFUNCTION=qedrin::runtime::diarize_script_text -P ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  DEPENDS ${qedrin_diarize_py} ${CMAKE_CURRENT_LIST_DIR}/embed_text.cmake
  COMMENT "Embedding diarize.py"
  VERBATIM)
target_sources(qedrin_runtime PRIVATE ${qedrin_diarize_cpp})
