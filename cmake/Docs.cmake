# Man pages: doc/<page>.scd with the fixed settings filled in, turned into roff
# by scdoc and compressed as Debian wants them (gzip -9n: no name or time
# stamp inside, so the same sources give the same bytes). They are built with
# everything else when scdoc is installed; without it the binary still builds
# and only installing or packaging fails, naming what is missing.
find_program(SCDOC_PROGRAM scdoc)
find_program(GZIP_PROGRAM gzip)

set(MARVIK_MAN_PAGES marvik.1 marvik-config.5)
set(MARVIK_MAN_DIR ${CMAKE_CURRENT_BINARY_DIR}/doc)
set(MARVIK_MAN_FILES "")
foreach(page ${MARVIK_MAN_PAGES})
  configure_file(${CMAKE_CURRENT_SOURCE_DIR}/doc/${page}.scd ${MARVIK_MAN_DIR}/${page}.scd @ONLY)
  set(out ${MARVIK_MAN_DIR}/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND sh -c "\"$0\" <\"$1.scd\" >\"$1\" && \"$2\" -9nf \"$1\""
            ${SCDOC_PROGRAM} ${MARVIK_MAN_DIR}/${page} ${GZIP_PROGRAM}
    DEPENDS ${MARVIK_MAN_DIR}/${page}.scd
    COMMENT "Generating man page ${page}"
    VERBATIM)
  list(APPEND MARVIK_MAN_FILES ${out})
endforeach()

if(SCDOC_PROGRAM AND GZIP_PROGRAM)
  add_custom_target(marvik_man ALL DEPENDS ${MARVIK_MAN_FILES})
endif()
