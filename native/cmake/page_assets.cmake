# The page and the icons, embedded into generated/embedded_files.cpp
# (Brotli-compressed by the build machine's brotli program, BROTLI_PROGRAM);
# the native build and the Windows tier add it to their own target.
#   velmora_embed_page_assets(TARGET)
function(velmora_embed_page_assets target)
  set(root ${PROJECT_SOURCE_DIR}/..)
  set(files index.html=src/index.html app.js=src/app.js style.css=src/style.css
    vendor/qrcode.min.js=src/vendor/qrcode.min.js assets/qrcode-group.png=src/assets/qrcode-group.png
    icons/tray.png=native/icons/tray.png
    icons/32x32.png=native/icons/32x32.png icons/128x128.png=native/icons/128x128.png)
  # Files that do not exist yet are skipped; configuring again picks them up.
  set(depends)
  foreach(entry IN LISTS files)
    string(REGEX REPLACE "^[^=]*=" "" f "${entry}")
    if(EXISTS ${root}/${f})
      list(APPEND depends ${root}/${f})
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${root}/src ${root}/native/icons)
  set(out ${CMAKE_BINARY_DIR}/generated/embedded_files.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DROOT=${root} "-DFILES=${files}" -DBROTLI=${BROTLI_PROGRAM}
            -DOUTPUT=${out} -P ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/embed_assets.cmake ${depends}
    COMMENT "Embedding the page and the icons"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
