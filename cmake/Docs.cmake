# SPDX-License-Identifier: MIT
# The documents the build makes: the manual pages and the changelog.
# The manual pages and the changelog carry the project's version; they are
# installed compressed, as Debian wants them, without a name or time stamp
# in the gzip header, so that the same sources give the same bytes.
find_program(HAUFZAHL_GZIP gzip REQUIRED)
set(haufzahl_docs "")
function(haufzahl_compressed_doc template output)
  configure_file(${template} ${PROJECT_BINARY_DIR}/${output} @ONLY)
  add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/${output}.gz
    COMMAND sh -c "\"$0\" -9nc \"$1\" > \"$2\"" ${HAUFZAHL_GZIP} ${PROJECT_BINARY_DIR}/${output}
            ${PROJECT_BINARY_DIR}/${output}.gz
    DEPENDS ${PROJECT_BINARY_DIR}/${output}
    VERBATIM)
  set(haufzahl_docs ${haufzahl_docs} ${PROJECT_BINARY_DIR}/${output}.gz PARENT_SCOPE)
endfunction()
haufzahl_compressed_doc(docs/haufzahl.1.in man/man1/haufzahl.1)
haufzahl_compressed_doc(docs/de/haufzahl.1.in man/de/man1/haufzahl.1)
haufzahl_compressed_doc(packaging/changelog.in doc/changelog)
add_custom_target(docs ALL DEPENDS ${haufzahl_docs})
