# Renders the fixed settings into a header and the four bash scripts into a
# source file. The scripts are embedded byte for byte after their @NAME@
# tokens are filled in, so the file on disk is what the host runs.
set(GEN_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)

if(updateSigningKey)
  file(READ "${updateSigningKey}" MARVIK_UPDATE_KEY_HEX HEX)
  set(MARVIK_HAS_UPDATE_KEY 1)
else()
  set(MARVIK_UPDATE_KEY_HEX "")
  set(MARVIK_HAS_UPDATE_KEY 0)
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," MARVIK_UPDATE_KEY_BYTES "${MARVIK_UPDATE_KEY_HEX}")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/base/settings.h.in ${GEN_DIR}/base/settings.h @ONLY)

set(MARVIK_SCRIPTS
  install-podman-ubuntu20-22.sh
  install-podman-ubuntu24.sh
  test-podman-ubuntu20-22.sh
  test-podman-ubuntu24.sh
)
set(SCRIPT_ARRAYS "")
foreach(script ${MARVIK_SCRIPTS})
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/src/install/scripts/${script})
  set(rendered ${GEN_DIR}/install/scripts/${script})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${src})
  configure_file(${src} ${rendered} @ONLY)
  file(READ ${rendered} hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(MAKE_C_IDENTIFIER ${script} id)
  string(APPEND SCRIPT_ARRAYS "static const char k_${id}[] = {${bytes}};\n")
  string(APPEND SCRIPT_ARRAYS "const std::string_view ${id}(k_${id}, sizeof(k_${id}));\n")
endforeach()
file(CONFIGURE OUTPUT ${GEN_DIR}/install/scripts.cc CONTENT
"// Generated from src/install/scripts by cmake/Settings.cmake.
#include \"install/scripts.h\"

namespace marvik::install::scripts {
@SCRIPT_ARRAYS@}
" @ONLY)
