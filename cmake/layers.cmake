# zentiply_layer(NAME SOURCES ... LINKS ...): the static library
# zentiply_NAME of the folder src/NAME.
#
# Each layer gets an include root of its own that holds only its folder
# (a link build/include-roots/NAME/NAME -> src/NAME). A library sees its own
# root and, through PUBLIC links, the roots of the layers below it, so an
# include of "server/..." from web/ finds no file and the build fails.
# Where the file system makes no links (some Windows set-ups) every layer
# falls back to the whole src/ folder: the build works, unchecked.
function(zentiply_layer name)
  cmake_parse_arguments(LAYER "" "" "SOURCES;LINKS" ${ARGN})
  set(target zentiply_${name})
  add_library(${target} STATIC ${LAYER_SOURCES})
  set(root ${CMAKE_BINARY_DIR}/include-roots/${name})
  if(NOT IS_SYMLINK ${root}/${name})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${name} ${root}/${name} RESULT linked SYMBOLIC)
    if(NOT linked EQUAL 0)
      message(WARNING "This file system makes no links (${linked}): the include root of "
                      "${name} is all of src/, so an include of a layer above is not refused")
      set(root ${CMAKE_SOURCE_DIR}/src)
    endif()
  endif()
  target_include_directories(${target} PUBLIC ${root})
  target_link_libraries(${target} PUBLIC ${LAYER_LINKS})
endfunction()
