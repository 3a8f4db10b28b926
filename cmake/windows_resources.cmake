# The icon, application manifest and version resource of zentiply.exe.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(ZENTIPLY_ICON ${CMAKE_BINARY_DIR}/zentiply.ico)
add_custom_command(
  OUTPUT ${ZENTIPLY_ICON}
  COMMAND Python3::Interpreter ${CMAKE_SOURCE_DIR}/scripts/make_icon.py
          ${CMAKE_SOURCE_DIR}/packaging/icon.xpm ${ZENTIPLY_ICON}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/make_icon.py ${CMAKE_SOURCE_DIR}/packaging/icon.xpm
  COMMENT "Building the icon")
set(ZENTIPLY_VERSION_QUAD ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0)
set(ZENTIPLY_MANIFEST ${CMAKE_BINARY_DIR}/zentiply.manifest)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zentiply.manifest ${ZENTIPLY_MANIFEST} @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/packaging/zentiply.rc.in ${CMAKE_BINARY_DIR}/zentiply.rc @ONLY)
target_sources(zentiply PRIVATE ${CMAKE_BINARY_DIR}/zentiply.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/zentiply.rc PROPERTIES
                            OBJECT_DEPENDS "${ZENTIPLY_ICON};${ZENTIPLY_MANIFEST}")
