# Version resource and program icon for the Windows programs. The icon is
# drawn by make_icon.py at build time, so no binary image is kept in the
# repository; the version comes from project().
enable_language(RC)

set(QUILLO_ICON "${PROJECT_BINARY_DIR}/quillo.ico")
add_custom_command(
  OUTPUT "${QUILLO_ICON}"
  COMMAND /usr/bin/python3 "${PROJECT_SOURCE_DIR}/cmake/make_icon.py" "${QUILLO_ICON}"
  DEPENDS "${PROJECT_SOURCE_DIR}/cmake/make_icon.py"
  COMMENT "Drawing the program icon")
add_custom_target(quillo_icon DEPENDS "${QUILLO_ICON}")

# quillo_windows_resources(TARGET DESCRIPTION): gives TARGET's .exe the icon
# and a version resource saying DESCRIPTION.
function(quillo_windows_resources target description)
  set(QUILLO_RC_TARGET "${target}")
  set(QUILLO_RC_FILE_NAME "${target}.exe")
  set(QUILLO_RC_DESCRIPTION "${description}")
  # windres reads the path inside a quoted string: forward slashes need no
  # escaping there.
  set(QUILLO_RC_ICON "${QUILLO_ICON}")
  set(rc "${PROJECT_BINARY_DIR}/resources/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/version.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
  set_source_files_properties("${rc}" TARGET_DIRECTORY ${target} PROPERTIES
    OBJECT_DEPENDS "${QUILLO_ICON}")
  add_dependencies(${target} quillo_icon)
endfunction()
