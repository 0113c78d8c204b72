# velmora_embed_text(TARGET INPUT NAME NS): compiles the bytes of the text
# file INPUT into TARGET as `std::string_view NAME()` in namespace NS (the
# generated source is made by embed_text.cmake at build time).
function(velmora_embed_text target input name ns)
  set(output ${CMAKE_BINARY_DIR}/generated/${name}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAME=${name} -DNS=${ns}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake
    DEPENDS ${input} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/embed_text.cmake
    COMMENT "Embedding ${input}")
  target_sources(${target} PRIVATE ${output})
endfunction()
